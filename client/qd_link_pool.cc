// The link pool kept by the application object: matching a request against
// the pooled links, the use counts, the pins of running client commands, and
// the client transport's release once the pool and the process hold no link.
#include "client/qd_link_pool.h"

#include <cstring>
#include <vector>

#include "client/qd_client.h"
#include "core/qd_lqlserver_app.h"

namespace {

std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Whether a pooled link serves the request: the same server on the same road
// (a link through the storage helper is never handed out for a direct one),
// the same credentials and the same extra id.
bool Matches(QDClient* client, const QDClientParams& p) {
  if (client == nullptr || p.host == nullptr || p.user == nullptr) return false;
  if (!client->IsSameHost(p.host, p.port)) return false;
  if ((client->local_target() != 0) != (p.local_target != 0)) return false;
  if ((client->user_key() != 0) != (p.user_key != 0)) return false;
  if (client->extra_id() != TextOf(p.extra_id)) return false;
  if (p.user_key != 0) return client->IsSameUser(p.user, p.user_id) != 0;
  return client->IsSameUserPassword(p.user, p.password != nullptr ? p.password : "", p.user_id) != 0;
}

QDClient* AsClient(QDServerOrClient* object) { return static_cast<QDClient*>(object); }

// Takes the entry at `index` out of the pool (pool lock held) and returns its
// link for deletion outside the lock.
QDClient* TakeEntry(std::vector<PoolEntry>& pool, size_t index) {
  QDClient* client = AsClient(pool[index].client);
  pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(index));
  return client;
}

// Deletes links taken out of the pool (last first) and, when the pool is then
// empty, lets the client transport go.
void DeleteTaken(std::vector<QDClient*>* taken) {
  if (taken->empty()) return;
  for (auto it = taken->rbegin(); it != taken->rend(); ++it) delete *it;
  taken->clear();
  bool empty = false;
  {
    ScopedMutexLock lock(&theApp->pool_lock());
    empty = theApp->pool().empty();
  }
  if (empty) ReleaseProcessClientTransportIfUnused();
}

}  // namespace

i32 GetPooledClient(QDClient** out, const QDClientParams& params, const QDClientOptions* options) {
  if (out == nullptr) return kLoginConnectFailed;
  *out = nullptr;
  if (theApp == nullptr) return kLoginConnectFailed;
  if (params.force_new == 0) {
    ScopedMutexLock lock(&theApp->pool_lock());
    if (!lock.locked()) return kLoginConnectFailed;
    for (PoolEntry& entry : theApp->pool()) {
      if (entry.released || !Matches(AsClient(entry.client), params)) continue;
      ++entry.use_count();
      *out = AsClient(entry.client);
      return kLoginOk;
    }
  }
  // Connecting and logging in take the network's time: no pool lock is held.
  QDClientData data = options != nullptr ? QDClientData(params, *options) : QDClientData(params);
  const i32 status = data.status();
  QDClient* client = data.client();
  if (client == nullptr) return status;
  if (status == kLoginOk || status == kLoginCodecMissing) {
    ScopedMutexLock lock(&theApp->pool_lock());
    if (lock.locked() && !theApp->shutting_down()) {
      try {
        PoolEntry entry;
        entry.status() = static_cast<u32>(status);
        entry.use_count() = 1;
        entry.client = client;
        theApp->pool().push_back(entry);
        *out = client;
      } catch (...) {
        *out = nullptr;
      }
    }
  }
  if (*out == nullptr) data.DeleteClient();
  return status;
}

u32 ReleasePooledClient(QDClient** link) {
  if (link == nullptr) return 0;
  QDClient* const wanted = *link;
  *link = nullptr;
  if (theApp == nullptr || wanted == nullptr) return 0;
  std::vector<QDClient*> taken;
  u32 remaining = 0;
  {
    ScopedMutexLock lock(&theApp->pool_lock());
    if (!lock.locked()) return 0;
    std::vector<PoolEntry>& pool = theApp->pool();
    for (size_t i = 0; i < pool.size(); ++i) {
      PoolEntry& entry = pool[i];
      if (entry.released || entry.client != wanted) continue;
      if (entry.use_count() > 0) --entry.use_count();
      remaining = entry.use_count();
      if (remaining < 1) {
        entry.released = true;
        if (entry.busy() == 0) taken.push_back(TakeEntry(pool, i));
      }
      break;
    }
  }
  DeleteTaken(&taken);
  return remaining;
}

void ReleaseAllPooledClients() {
  if (theApp == nullptr) return;
  std::vector<QDClient*> taken;
  {
    ScopedMutexLock lock(&theApp->pool_lock());
    if (!lock.locked()) return;
    std::vector<PoolEntry>& pool = theApp->pool();
    for (size_t i = pool.size(); i-- > 0;) {
      pool[i].released = true;
      pool[i].use_count() = 0;
      if (pool[i].busy() == 0) taken.insert(taken.begin(), TakeEntry(pool, i));
    }
  }
  DeleteTaken(&taken);
}

QDClient* PinPooledClient(const void* value) {
  if (theApp == nullptr || value == nullptr) return nullptr;
  ScopedMutexLock lock(&theApp->pool_lock());
  if (!lock.locked()) return nullptr;
  for (PoolEntry& entry : theApp->pool()) {
    if (entry.released || entry.client != value) continue;
    ++entry.busy();
    return AsClient(entry.client);
  }
  return nullptr;
}

void UnpinPooledClient(QDClient* link) {
  if (theApp == nullptr || link == nullptr) return;
  std::vector<QDClient*> taken;
  {
    ScopedMutexLock lock(&theApp->pool_lock());
    std::vector<PoolEntry>& pool = theApp->pool();
    for (size_t i = 0; i < pool.size(); ++i) {
      if (pool[i].client != link || pool[i].busy() == 0) continue;
      --pool[i].busy();
      if (pool[i].released && pool[i].busy() == 0) taken.push_back(TakeEntry(pool, i));
      break;
    }
  }
  DeleteTaken(&taken);
}

u32 PooledUseCount(const QDClient* link) {
  if (theApp == nullptr) return 0;
  ScopedMutexLock lock(&theApp->pool_lock());
  for (PoolEntry& entry : theApp->pool())
    if (!entry.released && entry.client == link) return entry.use_count();
  return 0;
}

u32 PooledLinkCount() {
  if (theApp == nullptr) return 0;
  ScopedMutexLock lock(&theApp->pool_lock());
  return static_cast<u32>(theApp->pool().size());
}
