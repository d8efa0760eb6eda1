// Defaults of the server's module hooks and the NetWeave transport binding.
#include "server/server_hooks.h"

#include <atomic>

#include "companions/NetWeave/NetWeave.h"

namespace {

ServerHooks g_default_hooks;
std::atomic<ServerHooks*> g_hooks{nullptr};

class NetWeaveTransport final : public ServerTransport {
 public:
  u32 StartListen(CListenCallBack* callback, u16 port, const ListenOptions* options) override {
    return WsStartListen(callback, port, 0, options);
  }
  u16 ListenPort(u32 listen_handle) override { return WsGetListenPort(listen_handle); }
  BOOL CloseListen(u32 listen_handle) override { return WsCloseListen(listen_handle); }
  i32 AsyncSend(u32 listen_handle, u32 link, const SendDescriptor* desc) override {
    return WsAsyncSend(listen_handle, link, desc);
  }
  BOOL Disconnect(u32 listen_handle, u32 link) override { return WsDisconnect(listen_handle, link); }
  BOOL CloseHandle(u32 listen_handle, u32 link) override {
    return WsCloseHandle(listen_handle, link);
  }
};

}  // namespace

void SetServerHooks(ServerHooks* hooks) { g_hooks.store(hooks); }

ServerHooks* GetServerHooks() {
  ServerHooks* hooks = g_hooks.load();
  return hooks != nullptr ? hooks : &g_default_hooks;
}

ServerTransport* NetWeaveServerTransport() {
  static NetWeaveTransport transport;
  return &transport;
}
