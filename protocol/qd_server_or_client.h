// QDServerOrClient: the common base of the server and of the client links: a
// worker thread (QD_Thread), the transport's per-link callbacks, the role and
// the host's callback parameters.
#pragma once

#include "core/qd_thread.h"
#include "core/qd_types.h"
#include "protocol/transport_callbacks.h"

class IQCallBack;  // the host callback interface family

class QDServerOrClient : public QD_Thread, public CLinkCallBack {
 public:
  enum Role : u32 { kClientRole = 0, kServerRole = 1 };

  // host may be null; it is not owned and must outlive this object (the host
  // keeps it until it stops the server or drops the link). The worker thread
  // is started by the derived class (with QdThreadEntry and this object).
  QDServerOrClient(u32 role, u32 host_mode, IQCallBack* host);
  // Stops and joins the thread when a stop event exists. Derived classes stop
  // their thread in their own destructors first.
  ~QDServerOrClient() override;

  virtual void SetHostParams(u32 host_mode, IQCallBack* host);
  // Arms the one-shot timer with a 64-bit period in ms.
  BOOL StartTimerMs(i64 ms) { return SetTimerMs64(&ms); }

  u32 role() const { return role_; }
  u32 host_mode() const { return host_mode_; }
  IQCallBack* host() const { return host_; }

 protected:
  u32 role_;
  u32 host_mode_;
  IQCallBack* host_;
};
