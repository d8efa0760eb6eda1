// The small platform utilities of utils.h over the platform layer.
#include "core/utils.h"

#include <cstring>
#include <new>

#include "platform/sleep.h"
#include "platform/tcp_listeners.h"
#include "platform/wipe.h"

int GetWindowsVersionCode() { return kVersionCodeNewest; }

int g_nOsVersionCode = kVersionCodeNewest;

BOOL IsWow64() { return FALSE; }

void PreciseSleep(u32 ms) { plat::SleepMilliseconds(ms); }

BOOL IsTcpPortListening(u16 port, std::string* owner_path) {
  return plat::IsTcpPortListening(port, owner_path) ? TRUE : FALSE;
}

void* SafeAlloc(std::size_t size) {
  if (size > kSafeAllocLimit) return nullptr;
  return ::operator new(size, std::nothrow);
}

void SafeFree(void* block) { ::operator delete(block); }

namespace {

constexpr std::size_t kLoginBuffer = 256;

void Wipe(char* p, std::size_t n) { plat::WipeMemory(p, n); }

// Copies the terminated text of a 256-byte answer buffer into the caller's.
void CopyAnswer(const char* answer, char* out, u32 out_size) {
  if (out == nullptr || out_size == 0) return;
  const std::size_t len = ::strnlen(answer, kLoginBuffer);
  const std::size_t n = len < out_size ? len : out_size - 1;
  std::memcpy(out, answer, n);
  out[n] = '\0';
}

}  // namespace

BYTE GetLoginFromHostCallback(const HostLoginInfo* host_info, char* user, u32 user_size, char* password,
                              u32 password_size) {
  if (host_info == nullptr || host_info->get_login == nullptr) return 0;
  // One byte more than offered, so that an answer filling all 256 bytes still
  // ends in a terminator.
  char user_buf[kLoginBuffer + 1] = {};
  char password_buf[kLoginBuffer + 1] = {};
  u32 user_len = kLoginBuffer - 1;
  u32 password_len = kLoginBuffer - 1;
  const BYTE result = host_info->get_login(user_buf, &user_len, password_buf, &password_len);
  if (result != 0) {
    CopyAnswer(user_buf, user, user_size);
    CopyAnswer(password_buf, password, password_size);
  }
  Wipe(user_buf, sizeof user_buf);
  Wipe(password_buf, sizeof password_buf);
  return result;
}
