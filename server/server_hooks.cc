// Defaults of the server's module hooks and the NetWeave transport binding.
#include "server/server_hooks.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "companions/NetWeave/NetWeave.h"
#include "core/app_folders.h"
#include "platform/profile.h"

namespace {

// Keeps one process-wide hooks pointer, where null stands for the built-in default object, and
// wraps the Ws functions in a transport object without state of its own. The pointer is set and
// read atomically, but the object behind it stays with whoever set it. The message size setting is
// read from the ini file at each call, and applying it is left to the caller.
ServerHooks g_default_hooks;
std::atomic<ServerHooks*> g_hooks{nullptr};

class NetWeaveTransport final : public ServerTransport {
 public:
  u32 StartListen(CListenCallBack* callback, u16 port, const ListenOptions* options) override {
    return WsStartListen(callback, port, 0, options);
  }
  u32 StartListenOn(CListenCallBack* callback, const std::string& addresses, u16 port,
                    const ListenOptions* options) override {
    return WsStartListenOn(callback, addresses.c_str(), port, 0, options);
  }
  std::string ListenError() override {
    // Zero-filled, so the result is an empty string when the call writes nothing.
    char text[256] = {};
    WsGetListenError(text, sizeof(text));
    return text;
  }
  u16 ListenPort(u32 listen_handle) override { return WsGetListenPort(listen_handle); }
  BOOL CloseListen(u32 listen_handle) override { return WsCloseListen(listen_handle); }
  i32 AsyncSend(u32 listen_handle, u32 link, const SendDescriptor* desc) override {
    return WsAsyncSend(listen_handle, link, desc);
  }
  i32 SendNow(u32 listen_handle, u32 link, const SendDescriptor* desc) override {
    return WsSendNow(listen_handle, link, desc);
  }
  BOOL Disconnect(u32 listen_handle, u32 link) override { return WsDisconnect(listen_handle, link); }
  BOOL CloseHandle(u32 listen_handle, u32 link) override {
    return WsCloseHandle(listen_handle, link);
  }
  BOOL SetLinkMaxMessageBytes(u32 listen_handle, u32 link, u32 bytes) override {
    return WsSetLinkMaxMessageBytes(listen_handle, link, bytes);
  }
  BOOL SetMaxMessageBytes(u32 bytes) override { return WsSetMaxMessageBytes(bytes); }
};

}  // namespace

u32 ReadMaxMessageBytesSetting() {
  // Read as text: the value may exceed what a signed profile number holds.
  const std::string text = plat::GetProfileString(g_strProgramFolder + "QenLan.ini", "Security",
                                                  "MaxMessageBytes", "");
  // Digits only, because strtoull would also take a sign or leading blanks. Ten characters are
  // enough for 4294967295 and keep the conversion from overflowing.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return kDefaultMaxMessageBytes;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // Ten digits can still exceed 32 bits: 9999999999 gives the default here, as does 63, while 64
  // is taken.
  if (value < 64 || value > 0xFFFFFFFFull) return kDefaultMaxMessageBytes;
  return static_cast<u32>(value);
}

void SetServerHooks(ServerHooks* hooks) { g_hooks.store(hooks); }

ServerHooks* GetServerHooks() {
  // Loaded once, so the null test and the returned pointer agree even if another thread stores in
  // between.
  ServerHooks* hooks = g_hooks.load();
  return hooks != nullptr ? hooks : &g_default_hooks;
}

ServerTransport* NetWeaveServerTransport() {
  static NetWeaveTransport transport;
  return &transport;
}
