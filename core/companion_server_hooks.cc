// ServerHooks forwarding to the companion bindings.
#include "core/companion_server_hooks.h"

#include "core/companion_bindings.h"
#include "server/storage_talkers.h"

namespace {

class BindingHooks final : public ServerHooks {
 public:
  // Each server start takes a reference on the database manager; its stop gives
  // it back, so the module never goes while a server (or its IPC object) uses it.
  BOOL LoadDbMan() override { return LoadQdDBManDll(); }
  void UnloadDbMan() override { UnloadQdDBManDll(FALSE); }
  DMIPCInterface* CreateDMIPC(u32 kind) override { return CallQenDBMan_CreateDMIPC(kind); }
  BOOL StartDMIPC(DMIPCInterface* ipc, u32 arg) override { return ipc != nullptr ? ipc->Start(arg) : FALSE; }
  void ReleaseDMIPC(DMIPCInterface** ipc) override {
    if (ipc == nullptr || *ipc == nullptr) return;
    CallQenDBMan_ReleaseDMIPC(ipc);
    *ipc = nullptr;  // the server never touches the object again, released or not
  }
  u32 CrypInit(u32 a, u32 b) override { return CallQdCrypInit(a, b); }
  void CrypUninit(u32 context) override { CallQdCrypUninit(context); }
  void CryptDestroyKey(u32 key) override { CallQdCryptDestroyKey(key); }
  u32 CryptGenKey(u32 context, u32 flags) override { return CallQdCryptGenKey(context, flags); }
  BOOL ExportPublicKey(u32 key, u32* length, u8* buffer) override {
    return CallQdExportPublicKey(key, length, buffer);
  }
  BOOL ExportPrivateKey(u32 key, u32* length, u8* buffer) override {
    return CallQdExportPrivateKey(key, length, buffer);
  }
  QdCryptResult* DecryptByKey(u32 context, const u8* blob, u32 blob_length, const u8* data,
                              u32 length) override {
    return CallQdDecryptByKey(context, blob, blob_length, data, length);
  }
  void FreeCryptBuffer(QdCryptResult* buffer) override { CallQdFreeCryptBuffer(buffer); }
  // The storage talker pool of the library (QenNetDbMgrDll.so is loaded by the
  // first talker that connects). Ids handed to the server are pool tokens.
  i32 ConnectStorageTalker(const char* host, i32 port, const char* user, const char* extra, const char* password,
                           i32 connect_kind, i32* id) override {
    return GlobalTalkerMan().Connect(host, port, user, extra, password, connect_kind, id);
  }
  void ReleaseTalker(i32 talker_id, BOOL flag) override { GlobalTalkerMan().Release(talker_id, flag != 0); }
  void ReleaseAllTalkers() override { GlobalTalkerMan().ReleaseAll(); }
};

}  // namespace

ServerHooks* CompanionServerHooks() {
  static BindingHooks hooks;
  return &hooks;
}
