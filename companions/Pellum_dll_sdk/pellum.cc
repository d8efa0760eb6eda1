// The watermark check: find the "QWMK" chunk at the end of a file and verify its
// signature over the bytes before it with the module's public key.
#include "Pellum_dll_sdk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/path_map.h"

namespace {

// Compared with a u32 copied straight from the file, so on a little-endian machine the lowest
// byte, 0x51, is the chunk's first letter, Q.
constexpr u32 kMarkId = 0x4B4D5751;    // "QWMK"
constexpr u32 kBodyMagic = 0x314D5751;  // "QWM1"

std::mutex g_key_mutex;
std::string g_key_file;  // guarded by g_key_mutex; empty = beside the module

// Worked out afresh on each call. dladdr on one of the module's own functions gives the path the
// module was loaded from. An empty result makes LoadKey return null.
std::string KeyFile() {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  if (!g_key_file.empty()) return g_key_file;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DealWithSetKeyFile), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string folder = info.dli_fname;
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string("QenWatermark.pem") : folder.substr(0, slash + 1) + "QenWatermark.pem";
}

// The native path of a Windows-form or native path.
std::string Native(const char* path) {
  // Null, empty and unresolvable paths all become an empty string, which File leaves unopened and
  // FindMark reports as kPellumBadFile.
  if (path == nullptr || *path == '\0') return {};
  if (path[0] == '/') return path;
  const std::optional<std::string> native = plat::ResolvePath(path);
  return native ? *native : std::string();
}

// Owns the descriptor; copying is deleted because two owners would close it twice.
class File {
 public:
  explicit File(const std::string& path) : fd_(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool Size(u64* size) const {
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<u64>(st.st_size);
    return true;
  }
  // All n bytes or failure: pread may return less than asked, so it loops, and reaching the end of
  // the file early counts as failure.
  bool ReadAt(u64 offset, void* buffer, size_t n) const {
    u8* p = static_cast<u8*>(buffer);
    while (n > 0) {
      const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
      offset += static_cast<u64>(r);
    }
    return true;
  }

 private:
  int fd_;
};

struct Mark {
  PellumMarkBody body{};
  u64 offset = 0;  // of the chunk header
  std::vector<u8> signature;
};

// Reads at most the last 8 + 24 + 80 = 112 bytes, so the cost does not grow with the file. The
// mark is filled in completely only on kPellumOk.
i32 FindMark(const File& file, Mark* mark) {
  u64 size = 0;
  if (!file.ok() || !file.Size(&size)) return kPellumBadFile;
  const u64 longest = 8 + sizeof(PellumMarkBody) + kPellumMaxSignature;
  const u64 tail = std::min(size, longest);
  std::vector<u8> bytes(static_cast<size_t>(tail));
  if (tail < 8 + sizeof(PellumMarkBody) || !file.ReadAt(size - tail, bytes.data(), bytes.size())) return kPellumNoMark;
  // The signature's length varies, so the chunk's start has to be searched for. With a 70-byte
  // signature chunk_size is 94, and the match in a 112-byte tail is at 10: 10 + 8 + 94 = 112.
  for (size_t at = 0; at + 8 + sizeof(PellumMarkBody) <= bytes.size(); ++at) {
    u32 id, chunk_size;
    std::memcpy(&id, &bytes[at], 4);
    std::memcpy(&chunk_size, &bytes[at + 4], 4);
    if (id != kMarkId || at + 8 + u64{chunk_size} != bytes.size()) continue;
    std::memcpy(&mark->body, &bytes[at + 8], sizeof mark->body);
    const u64 signed_length = u64{mark->body.signed_high} << 32 | mark->body.signed_low;
    mark->offset = size - tail + at;
    // The body must name its own position, and its signature length must agree with the chunk
    // size; this keeps the copy below inside the tail.
    if (mark->body.magic != kBodyMagic || signed_length != mark->offset ||
        mark->body.signature_length > kPellumMaxSignature ||
        chunk_size != sizeof(PellumMarkBody) + mark->body.signature_length)
      return kPellumBadFile;
    const u8* sig = &bytes[at + 8 + sizeof(PellumMarkBody)];
    mark->signature.assign(sig, sig + mark->body.signature_length);
    return kPellumOk;
  }
  return kPellumNoMark;
}

// The caller frees the key. The file is read on each check, so a replaced key file takes effect at
// the next one.
EVP_PKEY* LoadKey() {
  const std::string path = KeyFile();
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return key;
}

}  // namespace

extern "C" {

PELLUM_API i32 DealWithSetKeyFile(const char* pem_path) {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  // Null restores the default location. The file is not opened here; an unreadable one shows up
  // later as kPellumNoKey.
  g_key_file = pem_path != nullptr ? pem_path : "";
  return kPellumOk;
}

PELLUM_API i32 DealWithGetVersion(const char* path, u32* word1, u32* word2) {
  File file(Native(path));
  Mark mark;
  const i32 result = FindMark(file, &mark);
  if (result != kPellumOk) return result;
  // Either output may be null, and neither is written on failure. The signature is not checked
  // here.
  if (word1 != nullptr) *word1 = mark.body.version;
  if (word2 != nullptr) *word2 = mark.body.key_id;
  return kPellumOk;
}

PELLUM_API i32 DealWithAVIFiles(const char* path, u32 /*value*/, u32 /*mode*/, u32 /*word1*/, u32 /*word2*/) {
  File file(Native(path));
  Mark mark;
  const i32 found = FindMark(file, &mark);
  if (found != kPellumOk) return found;
  EVP_PKEY* key = LoadKey();
  if (key == nullptr) return kPellumNoKey;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1;
  std::vector<u8> buffer(1 << 20);
  for (u64 at = 0; ok && at < mark.offset;) {
    const size_t n = static_cast<size_t>(std::min<u64>(buffer.size(), mark.offset - at));
    ok = file.ReadAt(at, buffer.data(), n);
    // i is an offset in the file, not in the buffer, so only the first piece is altered, before it
    // is hashed.
    for (u64 i = at; ok && i < at + n; ++i) {
      if (i >= 4 && i < 8) buffer[static_cast<size_t>(i - at)] = 0;  // the RIFF size
    }
    ok = ok && EVP_DigestVerifyUpdate(ctx, buffer.data(), n) == 1;
    at += n;
  }
  // Only 1 means a valid signature; 0 and negative values both fail. An earlier read or digest
  // failure also ends as kPellumMismatch.
  ok = ok && EVP_DigestVerifyFinal(ctx, mark.signature.data(), mark.signature.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok ? kPellumOk : kPellumMismatch;
}

}  // extern "C"
