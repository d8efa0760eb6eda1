// QdCrypto.so: the key-pair cryptography module that enciphers login credentials.
// RSA with OAEP padding over SHA-256 (OpenSSL); keys of 2048 to 4096 bits.
// Contexts and keys are u32 handles issued by the module (0 = failure); results
// of encryption and decryption are QdCryptResult blocks that carry their length.
// Loaded at run time from the program folder; every entry point is required.
#pragma once

#include <cstddef>

#include "core/qd_types.h"

#if defined(__GNUC__)
#define QDCRYPTO_API __attribute__((visibility("default")))
#else
#define QDCRYPTO_API
#endif

// Key sizes. The bit count is asked for in the upper 16 bits of the flags of
// QdCryptGenKey (0x04000000 asks for 1024); a request below kQdCryptMinKeyBits
// (also 0) is raised to it, one above kQdCryptMaxKeyBits is lowered to it.
inline constexpr u32 kQdCryptMinKeyBits = 2048;
inline constexpr u32 kQdCryptMaxKeyBits = 4096;
inline constexpr u32 kQdCryptFlagsDefault = 0x04000000;

// Exported key blobs. Public key: DER SubjectPublicKeyInfo; private key: DER
// PKCS#8 PrivateKeyInfo, unencrypted (the caller keeps it in memory only and
// wipes it). A blob is at most kQdCryptMaxBlob bytes.
inline constexpr u32 kQdCryptMaxBlob = 8192;

// Plain text is cut into pieces of at most (key bytes - 66) and each piece is
// enciphered into one block of key bytes; the cipher text is the blocks one after
// another. At most kQdCryptMaxData bytes of plain or cipher text per call.
inline constexpr u32 kQdCryptMaxData = 64 * 1024;

// The block that QdEncryptByKey and QdDecryptByKey return: the length, then the
// bytes, then one zero byte that is not counted (so a decrypted text can be read
// as a C string). Freed, and wiped, with QdFreeCryptBuffer.
struct QdCryptResult {
  u32 length;   // 0: number of bytes in data
  u32 magic;    // 4: kQdCryptResultMagic; QdFreeCryptBuffer refuses other blocks
  u8 data[1];   // 8: length bytes, then a terminating 0
};
inline constexpr u32 kQdCryptResultMagic = 0x52434451;  // "QDCR"
static_assert(offsetof(QdCryptResult, length) == 0);
static_assert(offsetof(QdCryptResult, magic) == 4);
static_assert(offsetof(QdCryptResult, data) == 8);

extern "C" {

// A context: the owner of keys. `role` is 0 for a server, 1 for a client link;
// `reserved` is 0. Returns the context handle, 0 when OpenSSL cannot be set up.
QDCRYPTO_API u32 QdCrypInit(u32 role, u32 reserved);
// Destroys the context and every key made in it. 1, or 0 for an unknown handle.
QDCRYPTO_API BOOL QdCrypUninit(u32 context);

// Generates a key pair in the context (see the key sizes above). Runs for some
// tens of milliseconds: call it outside any lock that others wait for. Returns the
// key handle, 0 on failure or an unknown context.
QDCRYPTO_API u32 QdCryptGenKey(u32 context, u32 flags);
// Destroys a key. 1, or 0 for an unknown handle.
QDCRYPTO_API BOOL QdCryptDestroyKey(u32 key);

// Two-call export. With buffer null: *length := the blob's size, result 1. With a
// buffer: when *length is at least the size, the blob is written, *length := its
// size, result 1; else *length := the size needed, nothing written, result 0.
// 0 for an unknown key or a null length.
QDCRYPTO_API BOOL QdExportPublicKey(u32 key, u32* length, u8* buffer);
QDCRYPTO_API BOOL QdExportPrivateKey(u32 key, u32* length, u8* buffer);

// Enciphers `data` with a public key blob (from QdExportPublicKey, possibly of
// another process) / deciphers it with a private key blob. The context must be a
// live one. Returns a new QdCryptResult, or null on any failure (bad blob, wrong
// key, cipher text that is not whole blocks, sizes beyond the limits).
QDCRYPTO_API QdCryptResult* QdEncryptByKey(u32 context, const u8* key_blob, u32 key_length,
                                           const u8* data, u32 data_length);
QDCRYPTO_API QdCryptResult* QdDecryptByKey(u32 context, const u8* key_blob, u32 key_length,
                                           const u8* data, u32 data_length);

// Wipes and frees a result block; null and blocks that are not results do nothing.
QDCRYPTO_API void QdFreeCryptBuffer(QdCryptResult* buffer);

}  // extern "C"
