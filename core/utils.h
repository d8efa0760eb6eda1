// Small platform utilities: the Windows version code other parts compare with
// thresholds, the WOW64 test, the precise short sleep, the TCP listener test,
// the allocation that fails with null, and the login request to the host.
#pragma once

#include <cstddef>
#include <string>

#include "core/qd_types.h"

// The Windows version codes run from 0 to 19 (19 = Windows 8 / NT 6.2 or later).
// There is no Windows version on Linux: the answer is the newest code, 19,
// because every threshold the system tests (>= 9 Windows XP or later, >= 13
// Windows Vista or later) means "a modern system".
inline constexpr int kVersionCodeNewest = 19;
int GetWindowsVersionCode();

// GetWindowsVersionCode(), set while the library's globals are built and only
// read afterwards.
extern int g_nOsVersionCode;

// Whether this is a 32-bit process under WOW64: always 0, a native 64-bit process.
BOOL IsWow64();

// Sleeps `ms` milliseconds, precisely for short waits (below 15 ms the original
// raised the system timer resolution around the sleep; the Linux sleep is
// already precise to the kernel's timer slack, so both lengths take the same
// road).
void PreciseSleep(u32 ms);

// 1 when a TCP socket listens on `port` on any local address (IPv4 or IPv6),
// else 0 (also when the kernel's socket tables cannot be read). When one does
// and owner_path is not null, the full path of the executable of the process
// holding that socket is stored there (a native path, UTF-8 as the file system
// gives it); it is left unchanged when that process cannot be found.
BOOL IsTcpPortListening(u16 port, std::string* owner_path);

// Allocates `size` bytes, or returns null when the allocation fails (never
// throws). Requests above kSafeAllocLimit (2 GiB, more than the original 32-bit
// process could ever hold) fail as well. The caller frees the block with
// SafeFree. SafeAlloc(0) returns a unique non-null block.
inline constexpr std::size_t kSafeAllocLimit = std::size_t{1} << 31;
void* SafeAlloc(std::size_t size);
void SafeFree(void* block);

// The host's function that hands out a user name and a password: it gets two
// buffers and their usable lengths (255 each, in 256-byte zeroed buffers),
// fills them with terminated texts and returns non-zero when it gave an answer.
// C calling convention.
extern "C" {
typedef BYTE (*HostLoginFn)(char* user_buf, u32* user_len, char* password_buf, u32* password_len);
}

// The host info block a login source points to. The original block was two
// 32-bit words, the second one the host's function; here the function member
// has pointer width, so the block is 16 bytes on 64-bit Linux (the function at
// offset 8 after 4 bytes of padding). It lives in the host's process and is
// never on the wire or in a file.
struct HostLoginInfo {
  u32 first_word;          // not read here
  HostLoginFn get_login;   // may be null
};
static_assert(offsetof(HostLoginInfo, get_login) == sizeof(void*), "function after the first word, pointer aligned");
static_assert(sizeof(HostLoginInfo) == 2 * sizeof(void*));

// Asks the host's function for a user name and password. With a null block or
// function the result is 0 and the buffers stay untouched. Else, when the
// function answers non-zero, each text is copied into its buffer, cut to the
// buffer size - 1 and terminated (a size of 0 or a null buffer receives
// nothing). Returns the function's result. The temporary credential buffers
// are wiped before return.
BYTE GetLoginFromHostCallback(const HostLoginInfo* host_info, char* user, u32 user_size, char* password,
                              u32 password_size);
