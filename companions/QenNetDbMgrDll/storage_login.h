// The proofs of the storage login (storage_protocol.h), shared by the module and
// qdlql-storage: the account key from a password and the two HMAC proofs over
// the user field and both nonces. OpenSSL does the hashing.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "companions/QenNetDbMgrDll/storage_protocol.h"

namespace storage_wire {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr char kClientProofLabel[] = "QDSP client proof";
inline constexpr char kServerProofLabel[] = "QDSP server proof";

// K = PBKDF2-HMAC-SHA256(password, salt, iterations, 32): the hash an account keeps.
inline bool DeriveAccountKey(const char* password, std::size_t length, const u8 (&salt)[kSaltBytes],
                             u32 iterations, u8 (&key)[kKeyBytes]) {
  if (iterations == 0 || iterations > kMaxLoginIterations) return false;
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(length), salt, static_cast<int>(kSaltBytes),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(kKeyBytes), key) == 1;
}

// HMAC-SHA256(K, label | user field | client nonce | server nonce).
inline bool LoginProofOf(const u8* key, std::size_t key_bytes, const char* label, const char (&user)[kNameField],
                         const u8 (&client_nonce)[kNonceBytes], const u8 (&server_nonce)[kNonceBytes],
                         u8 (&proof)[kProofBytes]) {
  u8 message[sizeof(kClientProofLabel) + kNameField + 2 * kNonceBytes];
  static_assert(sizeof(kClientProofLabel) == sizeof(kServerProofLabel));
  std::size_t at = 0;
  std::memcpy(message + at, label, sizeof(kClientProofLabel));
  at += sizeof(kClientProofLabel);
  std::memcpy(message + at, user, kNameField);
  at += kNameField;
  std::memcpy(message + at, client_nonce, kNonceBytes);
  at += kNonceBytes;
  std::memcpy(message + at, server_nonce, kNonceBytes);
  at += kNonceBytes;
  unsigned int length = 0;
  const bool ok = HMAC(EVP_sha256(), key, static_cast<int>(key_bytes), message, at, proof, &length) != nullptr &&
                  length == kProofBytes;
  OPENSSL_cleanse(message, sizeof(message));
  return ok;
}

inline bool SameProof(const u8 (&a)[kProofBytes], const u8 (&b)[kProofBytes]) {
  return CRYPTO_memcmp(a, b, kProofBytes) == 0;
}

}  // namespace storage_wire
