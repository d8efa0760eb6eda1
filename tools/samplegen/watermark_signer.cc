// The watermark signer of the sample generator (OpenSSL).
#include "tools/samplegen/watermark_signer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "companions/Pellum_dll_sdk/Pellum_dll_sdk.h"

namespace samplegen {

// Creates P-256 key pairs as PEM files and appends a signed mark to a recording. The private key
// file has to exist before SignAviFile is called, which loads the recording whole and signs a copy
// of it with the RIFF size zeroed. Because of that zeroing, the real size field can grow
// afterwards without breaking the signature.
bool MakeWatermarkKey(const std::string& private_pem, const std::string& public_pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return false;
  bool ok = false;
  if (FILE* f = std::fopen(private_pem.c_str(), "wb")) {
    // The mode is narrowed while the file is still empty, before key bytes go in.
    chmod(private_pem.c_str(), 0600);
    ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose comes first in the condition so the file is closed even after a failed write; it also
    // reports errors from flushing.
    ok = std::fclose(f) == 0 && ok;
  }
  if (FILE* f = ok ? std::fopen(public_pem.c_str(), "wb") : nullptr) {
    ok = PEM_write_PUBKEY(f, key) == 1;
    ok = std::fclose(f) == 0 && ok;
  }
  EVP_PKEY_free(key);
  return ok;
}

bool SignAviFile(const std::string& native_path, const std::string& private_pem, u32 key_id) {
  std::string bytes;
  {
    std::ifstream in(native_path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }
  // The RIFF header takes 12 bytes, so the size field at offset 4 exists from here on.
  if (bytes.size() < 12) return false;
  FILE* f = std::fopen(private_pem.c_str(), "rb");
  if (f == nullptr) return false;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr) return false;
  std::string signed_bytes = bytes;
  std::memset(&signed_bytes[4], 0, 4);
  std::vector<u8> signature(kPellumMaxSignature);
  // Capacity on input, actual length on output; ECDSA signatures vary in length, so later code
  // uses this and not the vector's size.
  size_t length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, signature.data(), &length,
                                 reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok || length > kPellumMaxSignature) return false;
  PellumMarkBody body{};
  std::memcpy(&body.magic, "QWM1", 4);
  body.version = kPellumMarkVersion;
  body.key_id = key_id;
  // Length of the file before the mark, in two halves: 5368709120 bytes gives low 0x40000000 and
  // high 1.
  body.signed_low = static_cast<u32>(bytes.size());
  body.signed_high = static_cast<u32>(static_cast<u64>(bytes.size()) >> 32);
  body.signature_length = static_cast<u32>(length);
  const u32 chunk_size = static_cast<u32>(sizeof body + length);
  std::string mark = "QWMK";
  mark.append(reinterpret_cast<const char*>(&chunk_size), 4);
  mark.append(reinterpret_cast<const char*>(&body), sizeof body);
  mark.append(reinterpret_cast<const char*>(signature.data()), length);
  u32 riff_size;
  std::memcpy(&riff_size, &bytes[4], 4);
  // Grows by the whole mark, which is chunk_size plus its 8 header bytes.
  riff_size += static_cast<u32>(mark.size());
  std::memcpy(&bytes[4], &riff_size, 4);
  // Truncates the recording, so this waits until the signature is ready and earlier failures leave
  // the file unchanged.
  std::ofstream out(native_path, std::ios::binary | std::ios::trunc);
  out << bytes << mark;
  return static_cast<bool>(out.flush());
}

}  // namespace samplegen
