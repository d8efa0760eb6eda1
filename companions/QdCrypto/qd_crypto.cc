// QdCrypto.so: contexts and key pairs in handle tables, RSA-OAEP (SHA-256)
// encryption in whole blocks, DER key export, result blocks wiped on free.
#include "QdCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/wipe.h"

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

struct KeyEntry {
  u32 context;
  std::shared_ptr<EVP_PKEY> key;
};

// Handle tables of the module. Handles count up from a start that depends on the
// load, never 0, never a live one again.
class Tables {
 public:
  u32 AddContext() {
    std::lock_guard<std::mutex> lock(mutex_);  // guards everything below
    const u32 handle = NextHandle();
    if (handle != 0) contexts_[handle] = true;
    return handle;
  }
  bool RemoveContext(u32 context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (contexts_.erase(context) == 0) return false;
    for (auto it = keys_.begin(); it != keys_.end();) {
      it = it->second.context == context ? keys_.erase(it) : std::next(it);
    }
    return true;
  }
  bool HasContext(u32 context) {
    std::lock_guard<std::mutex> lock(mutex_);
    return contexts_.count(context) != 0;
  }
  u32 AddKey(u32 context, std::shared_ptr<EVP_PKEY> key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (contexts_.count(context) == 0) return 0;  // the context went meanwhile
    const u32 handle = NextHandle();
    if (handle != 0) keys_[handle] = KeyEntry{context, std::move(key)};
    return handle;
  }
  bool RemoveKey(u32 key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.erase(key) != 0;
  }
  std::shared_ptr<EVP_PKEY> FindKey(u32 key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : it->second.key;
  }

 private:
  u32 NextHandle() {
    if (contexts_.size() + keys_.size() >= kMaxLive) return 0;
    for (;;) {
      const u32 handle = next_++;
      if (handle != 0 && contexts_.count(handle) == 0 && keys_.count(handle) == 0) return handle;
    }
  }
  static constexpr std::size_t kMaxLive = 1 << 16;

  std::mutex mutex_;
  u32 next_ = 0x00C10000u ^ static_cast<u32>(reinterpret_cast<uintptr_t>(&next_) >> 4);
  std::map<u32, bool> contexts_;
  std::map<u32, KeyEntry> keys_;
};

// Built when the module is loaded and destroyed when it is unloaded (at process
// exit only after the users that were there before it).
Tables g_tables;
Tables& GetTables() { return g_tables; }

u32 KeyBitsFromFlags(u32 flags) {
  u32 bits = flags >> 16;
  if (bits < kQdCryptMinKeyBits) bits = kQdCryptMinKeyBits;
  if (bits > kQdCryptMaxKeyBits) bits = kQdCryptMaxKeyBits;
  return bits;
}

QdCryptResult* NewResult(const std::vector<u8>& bytes) {
  const std::size_t size = offsetof(QdCryptResult, data) + bytes.size() + 1;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  auto* result = static_cast<QdCryptResult*>(block);
  result->length = static_cast<u32>(bytes.size());
  result->magic = kQdCryptResultMagic;
  if (!bytes.empty()) std::memcpy(result->data, bytes.data(), bytes.size());
  result->data[bytes.size()] = 0;
  return result;
}

// Clears the whole room of the vector, not only its length.
void Wipe(std::vector<u8>& bytes) { plat::WipeVector(&bytes); }

bool SetOaep(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

// Blobs are DER; a wrong kind of blob (private for encrypt, public for decrypt)
// does not parse.
PkeyPtr ParsePublic(const u8* blob, u32 length) {
  const unsigned char* p = blob;
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(length)));
  if (key && (p != blob + length || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)) key.reset();
  return key;
}

PkeyPtr ParsePrivate(const u8* blob, u32 length) {
  const unsigned char* p = blob;
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(length));
  if (info == nullptr) return nullptr;
  PkeyPtr key(p == blob + length ? EVP_PKCS82PKEY(info) : nullptr);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

bool BlobArgsOk(u32 context, const u8* blob, u32 blob_length, const u8* data, u32 data_length) {
  return GetTables().HasContext(context) && blob != nullptr && blob_length > 0 &&
         blob_length <= kQdCryptMaxBlob && (data != nullptr || data_length == 0) &&
         data_length <= kQdCryptMaxData;
}

// Encrypts piece by piece; false on any failure (out is then wiped).
bool EncryptPieces(EVP_PKEY* key, const u8* data, u32 length, std::vector<u8>* out) {
  CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !SetOaep(ctx.get())) return false;
  const int key_bytes = EVP_PKEY_get_size(key);
  const int piece = key_bytes - 2 * 32 - 2;  // OAEP with SHA-256
  if (key_bytes <= 0 || piece <= 0) return false;
  out->reserve(out->size() + (u64{length} / static_cast<u32>(piece) + 1) * static_cast<u32>(key_bytes));
  u32 done = 0;
  do {
    const u32 n = std::min<u32>(length - done, static_cast<u32>(piece));
    const std::size_t at = out->size();
    std::size_t written = static_cast<std::size_t>(key_bytes);
    out->resize(at + written);
    if (EVP_PKEY_encrypt(ctx.get(), out->data() + at, &written, data + done, n) <= 0) {
      Wipe(*out);
      return false;
    }
    out->resize(at + written);
    done += n;
  } while (done < length);
  return true;
}

bool DecryptBlocks(EVP_PKEY* key, const u8* data, u32 length, std::vector<u8>* out) {
  CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !SetOaep(ctx.get())) return false;
  const int key_bytes = EVP_PKEY_get_size(key);
  if (key_bytes <= 0 || length == 0 || length % static_cast<u32>(key_bytes) != 0) return false;
  // The room for every block at once: growing block by block would leave copies
  // of deciphered bytes in freed memory.
  out->reserve(out->size() + length);
  for (u32 done = 0; done < length; done += static_cast<u32>(key_bytes)) {
    const std::size_t at = out->size();
    std::size_t written = static_cast<std::size_t>(key_bytes);
    out->resize(at + written);
    if (EVP_PKEY_decrypt(ctx.get(), out->data() + at, &written, data + done,
                         static_cast<std::size_t>(key_bytes)) <= 0) {
      Wipe(*out);
      return false;
    }
    out->resize(at + written);
  }
  return true;
}

// The two-call export over a DER writer.
template <typename Writer>
BOOL Export(u32 key_handle, u32* length, u8* buffer, Writer write) {
  if (length == nullptr) return 0;
  const std::shared_ptr<EVP_PKEY> key = GetTables().FindKey(key_handle);
  if (!key) return 0;
  unsigned char* der = nullptr;
  const int size = write(key.get(), &der);
  if (size <= 0 || der == nullptr) return 0;
  BOOL ok = 0;
  if (static_cast<u32>(size) <= kQdCryptMaxBlob) {
    if (buffer == nullptr) {
      *length = static_cast<u32>(size);
      ok = 1;
    } else if (*length >= static_cast<u32>(size)) {
      std::memcpy(buffer, der, static_cast<std::size_t>(size));
      *length = static_cast<u32>(size);
      ok = 1;
    } else {
      *length = static_cast<u32>(size);
    }
  }
  OPENSSL_clear_free(der, static_cast<std::size_t>(size));
  return ok;
}

int WritePublic(EVP_PKEY* key, unsigned char** der) { return i2d_PUBKEY(key, der); }

int WritePrivate(EVP_PKEY* key, unsigned char** der) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return 0;
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info, der);
  PKCS8_PRIV_KEY_INFO_free(info);
  return size;
}

}  // namespace

extern "C" {

u32 QdCrypInit(u32 /*role*/, u32 /*reserved*/) {
  try {
    // Without this OpenSSL tears itself down from an exit handler of its own,
    // which runs before the library's unload hook has stopped the servers and
    // joined their threads: a key being made at exit would crash. Memory left
    // at exit goes with the process. (No effect when the host set OpenSSL up
    // first; its handler then runs after the unload hook.)
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return GetTables().AddContext();
  } catch (...) {
    return 0;
  }
}

BOOL QdCrypUninit(u32 context) {
  try {
    return GetTables().RemoveContext(context) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

u32 QdCryptGenKey(u32 context, u32 flags) {
  try {
    if (!GetTables().HasContext(context)) return 0;
    CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(KeyBitsFromFlags(flags))) <= 0) {
      return 0;
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) <= 0 || raw == nullptr) return 0;
    return GetTables().AddKey(context, std::shared_ptr<EVP_PKEY>(raw, PkeyFree()));
  } catch (...) {
    return 0;
  }
}

BOOL QdCryptDestroyKey(u32 key) {
  try {
    return GetTables().RemoveKey(key) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

BOOL QdExportPublicKey(u32 key, u32* length, u8* buffer) {
  try {
    return Export(key, length, buffer, WritePublic);
  } catch (...) {
    return 0;
  }
}

BOOL QdExportPrivateKey(u32 key, u32* length, u8* buffer) {
  try {
    return Export(key, length, buffer, WritePrivate);
  } catch (...) {
    return 0;
  }
}

QdCryptResult* QdEncryptByKey(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                              u32 data_length) {
  try {
    if (!BlobArgsOk(context, key_blob, key_length, data, data_length)) return nullptr;
    PkeyPtr key = ParsePublic(key_blob, key_length);
    if (!key) return nullptr;
    std::vector<u8> out;
    if (!EncryptPieces(key.get(), data, data_length, &out)) return nullptr;
    QdCryptResult* result = NewResult(out);
    Wipe(out);
    return result;
  } catch (...) {
    return nullptr;
  }
}

QdCryptResult* QdDecryptByKey(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                              u32 data_length) {
  std::vector<u8> out;
  try {
    if (!BlobArgsOk(context, key_blob, key_length, data, data_length) || data_length == 0) return nullptr;
    PkeyPtr key = ParsePrivate(key_blob, key_length);
    if (!key) return nullptr;
    if (!DecryptBlocks(key.get(), data, data_length, &out)) return nullptr;
    QdCryptResult* result = NewResult(out);
    Wipe(out);
    return result;
  } catch (...) {
    Wipe(out);
    return nullptr;
  }
}

void QdFreeCryptBuffer(QdCryptResult* buffer) {
  if (buffer == nullptr || buffer->magic != kQdCryptResultMagic) return;
  const std::size_t size = offsetof(QdCryptResult, data) + buffer->length + 1;
  plat::WipeMemory(buffer, size);
  std::free(buffer);
}

}  // extern "C"
