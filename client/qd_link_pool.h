// The application's pool of logged-in client links: a link is shared by every
// caller that asks for the same server (host, port, local-target flag) with
// the same credentials (user, password or user key, user id, extra id), counted
// per hand-out, and deleted when its last user releases it.
#pragma once

#include "client/qd_client_data.h"
#include "core/qd_types.h"

class QDClient;
struct QDClientOptions;

// Hands out a pooled link for `params` (*out, null on failure) and returns the
// LoginStatus: 0 for a link already pooled; else the status of a new link's
// login, made outside the pool lock (5: logged in with codecs missing here).
// force_new makes a new link whatever is pooled. A link made while the
// library shuts down is deleted, its status returned. `options` (may be null)
// reach the new link only.
i32 GetPooledClient(QDClient** out, const QDClientParams& params, const QDClientOptions* options = nullptr);

// Ends one hand-out of *link and clears *link. Returns the remaining use count;
// 0 when the link was deleted or is not pooled. A link deleted here waits for
// the client commands running on it; when the pool is empty and no client link
// is left in the process, the client transport is stopped.
u32 ReleasePooledClient(QDClient** link);

// Ends every pooled link whatever its use count (each is deleted once the
// client commands running on it have ended) and, as above, the transport.
void ReleaseAllPooledClients();

// A host's context word as a pooled link: checked under the pool lock against
// the links not yet released. While pinned the link is not deleted; every
// successful PinPooledClient is followed by one UnpinPooledClient.
QDClient* PinPooledClient(const void* value);
void UnpinPooledClient(QDClient* link);

// For tests and tools: the use count of a pooled link (0 when not pooled), and
// the number of pool entries.
u32 PooledUseCount(const QDClient* link);
u32 PooledLinkCount();
