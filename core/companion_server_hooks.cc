// ServerHooks forwarding to the companion bindings.
#include "core/companion_server_hooks.h"

#include "core/companion_bindings.h"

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
  // ConnectStorageTalker keeps the default (1, library missing) until the
  // storage talker manager is bound here.
};

}  // namespace

ServerHooks* CompanionServerHooks() {
  static BindingHooks hooks;
  return &hooks;
}
