// The real crypto module on both sides of a test login: module hooks whose key
// calls go to QdCrypto.so (the rest as FakeHooks records them), and the
// client's crypto calling the module directly. Programs that use them link
// QdCrypto.
#pragma once

#include "client/qd_client.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "tests/server/server_test_util.h"

namespace server_test {

class RealCryptoHooks : public FakeHooks {
 public:
  u32 CrypInit(u32 a, u32 b) override { return QdCrypInit(a, b); }
  void CrypUninit(u32 context) override {
    if (context != 0) QdCrypUninit(context);
  }
  void CryptDestroyKey(u32 key) override { QdCryptDestroyKey(key); }
  u32 CryptGenKey(u32 context, u32 flags) override { return QdCryptGenKey(context, flags); }
  BOOL ExportPublicKey(u32 key, u32* length, u8* buffer) override { return QdExportPublicKey(key, length, buffer); }
  BOOL ExportPrivateKey(u32 key, u32* length, u8* buffer) override {
    return QdExportPrivateKey(key, length, buffer);
  }
  QdCryptResult* DecryptByKey(u32 context, const u8* blob, u32 blob_length, const u8* data, u32 length) override {
    return QdDecryptByKey(context, blob, blob_length, data, length);
  }
  void FreeCryptBuffer(QdCryptResult* buffer) override { QdFreeCryptBuffer(buffer); }
};

class DirectClientCrypto : public ClientCrypto {
 public:
  u32 Init(u32 role, u32 reserved) override { return QdCrypInit(role, reserved); }
  void Uninit(u32 context) override { QdCrypUninit(context); }
  QdCryptResult* Encrypt(u32 context, const u8* key, u32 key_length, const u8* data, u32 length) override {
    return QdEncryptByKey(context, key, key_length, data, length);
  }
  void Free(QdCryptResult* result) override { QdFreeCryptBuffer(result); }
};

}  // namespace server_test
