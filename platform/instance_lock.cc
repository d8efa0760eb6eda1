// The single-instance lock: a table of names held in this process and an flock on
// a per-user lock file beside the named objects.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/kernel_objects.h"
#include "platform/immortal.h"

namespace plat {
namespace {

std::mutex& HeldMutex() {
  static std::mutex mutex;
  return mutex;
}
// Names held by objects of this process; guarded by HeldMutex(). Never destroyed:
// servers still running at process exit release their names after the statics
// made later than their library have gone.
std::set<std::string>& HeldNames() {
  static std::set<std::string>* names = Immortal(new std::set<std::string>());
  return *names;
}

constexpr const char* kLockFolder = "/dev/shm/";

}  // namespace

std::string InstanceLock::LockFilePath(const std::string& name) {
  const std::string shm = SharedMemoryName(name);  // "/qdlql.<ns>.<uid>.<name>.<hash>"
  if (shm.size() < 2) return std::string();
  return kLockFolder + shm.substr(1) + ".lock";
}

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::TryOnce(const std::string& path) {
  // A holder removes the file while it still holds it; a file locked after that
  // is no longer the one the name stands for, so the lock is taken again on the
  // file the path names now.
  for (int round = 0; round < 8; ++round) {
    {
      std::lock_guard<std::mutex> guard(HeldMutex());
      if (HeldNames().count(name_) != 0) return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
      close(fd);
      return false;
    }
    std::lock_guard<std::mutex> guard(HeldMutex());
    if (HeldNames().count(name_) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    struct stat now {};
    if (stat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      close(fd);
      continue;  // removed by the holder that just left
    }
    try {
      HeldNames().insert(name_);
    } catch (...) {
      close(fd);
      return false;
    }
    fd_ = fd;
    path_ = path;
    // Who holds it, for the message of the one that is refused.
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
    return true;
  }
  return false;
}

bool InstanceLock::Acquire(const std::string& name, u32 timeout_ms) {
  Release();
  const std::string path = LockFilePath(name);
  if (path.empty()) return false;
  name_ = name;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (TryOnce(path)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
  }
  name_.clear();
  return false;
}

long InstanceLock::HolderPid(const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(HeldMutex());
    if (HeldNames().count(name) != 0) return static_cast<long>(getpid());
  }
  const std::string path = LockFilePath(name);
  if (path.empty()) return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[24] = {};
  const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  close(fd);
  if (n <= 0) return 0;
  long pid = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && pid < (1L << 40); ++i) pid = pid * 10 + (text[i] - '0');
  return pid;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> guard(HeldMutex());
    HeldNames().erase(name_);
    // Removed while still locked: an opener that locks it afterwards sees that
    // the path names another file (or none) and starts over.
    unlink(path_.c_str());
    flock(fd_, LOCK_UN);
    close(fd_);
  }
  fd_ = -1;
  name_.clear();
  path_.clear();
}

}  // namespace plat
