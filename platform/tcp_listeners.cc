// The listener test: rows of /proc/net/tcp{,6} in state 0A (listen) by local
// port, and the socket's owner found by its inode among /proc/<pid>/fd links.
#include "platform/tcp_listeners.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

constexpr unsigned kStateListen = 0x0A;

// Reads one socket table; returns true and the socket's inode for the first
// listening row on `port`. Lines are read in bounded pieces: a row longer than
// the buffer is not a row of this format and is skipped whole.
bool FindInTable(const char* path, std::uint16_t port, unsigned long* inode) {
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  bool first = true;
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    const std::size_t len = std::strlen(line);
    const bool whole = len > 0 && line[len - 1] == '\n';
    if (!whole) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      first = false;
      continue;
    }
    if (first) {  // the column header
      first = false;
      continue;
    }
    // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid  timeout inode"
    char local[64] = {}, remote[64] = {};
    unsigned state = 0;
    unsigned long node = 0;
    if (std::sscanf(line, " %*[^:]: %63s %63s %x %*s %*s %*s %*u %*u %lu", local, remote, &state, &node) != 4) {
      continue;
    }
    const char* colon = std::strrchr(local, ':');
    if (colon == nullptr || state != kStateListen) continue;
    char* end = nullptr;
    const unsigned long row_port = std::strtoul(colon + 1, &end, 16);
    if (end == colon + 1 || *end != '\0' || row_port != port) continue;
    *inode = node;
    found = true;
  }
  std::fclose(f);
  return found;
}

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Whether process `pid` has the socket among its open files.
bool ProcessHoldsSocket(const char* pid, const char* wanted) {
  char fd_dir[64];
  std::snprintf(fd_dir, sizeof fd_dir, "/proc/%s/fd", pid);
  DIR* dir = ::opendir(fd_dir);
  if (dir == nullptr) return false;
  bool held = false;
  char link_path[64 + sizeof(dirent::d_name) + 2];
  char target[64];
  while (!held) {
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!AllDigits(entry->d_name)) continue;
    std::snprintf(link_path, sizeof link_path, "%s/%s", fd_dir, entry->d_name);
    const ssize_t n = ::readlink(link_path, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    held = std::strcmp(target, wanted) == 0;
  }
  ::closedir(dir);
  return held;
}

bool ExecutableOf(const char* pid, std::string* out) {
  char exe_link[64];
  std::snprintf(exe_link, sizeof exe_link, "/proc/%s/exe", pid);
  char path[4096];
  const ssize_t n = ::readlink(exe_link, path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
  out->assign(path, static_cast<std::size_t>(n));
  return true;
}

// Finds a process holding socket `inode`; this process is tried first.
bool FindOwner(unsigned long inode, std::string* owner_exe) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "socket:[%lu]", inode);
  char self[32];
  std::snprintf(self, sizeof self, "%ld", static_cast<long>(::getpid()));
  if (ProcessHoldsSocket(self, wanted)) return ExecutableOf(self, owner_exe);

  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    if (!AllDigits(entry->d_name) || std::strcmp(entry->d_name, self) == 0) continue;
    if (ProcessHoldsSocket(entry->d_name, wanted)) found = ExecutableOf(entry->d_name, owner_exe);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

bool IsTcpPortListening(std::uint16_t port, std::string* owner_exe) {
  unsigned long inode = 0;
  if (!FindInTable("/proc/net/tcp", port, &inode) && !FindInTable("/proc/net/tcp6", port, &inode)) return false;
  if (owner_exe != nullptr && inode != 0) {
    std::string path;
    if (FindOwner(inode, &path)) *owner_exe = path;
  }
  return true;
}

}  // namespace plat
