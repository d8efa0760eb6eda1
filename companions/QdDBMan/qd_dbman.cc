// QdDBMan.so: IPC objects over a per-process shared file of drive counters, and
// the reader that adds up the files of every live process.
#include "QdDBMan.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "dmipc_segment.h"

namespace {

// Makes a folder 0700 when missing; accepts it only when it is a real folder of
// this user (not a link) that others cannot write.
bool EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  return (st.st_mode & 0022) == 0;
}

std::string CleanNamespace() {
  const char* env = std::getenv("QDLQL_OBJECT_NAMESPACE");
  std::string ns = env != nullptr && *env != '\0' ? env : "session";
  std::string out;
  for (char c : ns) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out += c;
    if (out.size() >= 32) break;
  }
  return out.empty() ? "session" : out;
}

// The folder of the segment files, made when missing; empty when none is usable.
std::string SegmentFolder() {
  std::string base;
  if (const char* dir = std::getenv("QDLQL_RUNTIME_DIR"); dir != nullptr && dir[0] == '/') {
    base = dir;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    base = std::string(xdg) + "/qdlql";
  } else {
    base = "/tmp/qdlql-" + std::to_string(getuid());
  }
  if (!EnsurePrivateFolder(base)) return {};
  const std::string folder = base + "/dmipc-" + CleanNamespace();
  return EnsurePrivateFolder(folder) ? folder : std::string();
}

// Index of a drive text in the counters: 0..25 for a letter, kDmIpcDrives for none.
u32 DriveIndex(const char* drive) {
  if (drive != nullptr && std::isalpha(static_cast<unsigned char>(drive[0])) &&
      (drive[1] == '\0' || drive[1] == ':')) {
    return static_cast<u32>(std::toupper(static_cast<unsigned char>(drive[0])) - 'A');
  }
  return kDmIpcDrives;
}

std::atomic_ref<u32> Counter(DmIpcSegment* segment, u32 index) {
  return std::atomic_ref<u32>(index < kDmIpcDrives ? segment->readers[index] : segment->other_readers);
}

// The shared file of this process, mapped while at least one IPC object lives.
class ProcessSegment {
 public:
  // Maps the file when it is not mapped yet; false when it cannot be made.
  bool Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);  // guards users_, segment_, path_
    if (users_ > 0) {
      ++users_;
      std::atomic_ref<u32>(segment_->objects).fetch_add(1);
      return true;
    }
    const std::string folder = SegmentFolder();
    if (folder.empty()) return false;
    path_ = folder + "/" + std::to_string(getpid()) + ".seg";
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    void* map = MAP_FAILED;
    if (ftruncate(fd, sizeof(DmIpcSegment)) == 0) {
      map = mmap(nullptr, sizeof(DmIpcSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) {
      unlink(path_.c_str());
      return false;
    }
    segment_ = static_cast<DmIpcSegment*>(map);
    std::memset(segment_, 0, sizeof(DmIpcSegment));
    segment_->version = kDmIpcVersion;
    segment_->pid = static_cast<u32>(getpid());
    segment_->objects = 1;
    std::atomic_ref<u32>(segment_->magic).store(kDmIpcMagic, std::memory_order_release);
    users_ = 1;
    return true;
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ == 0) return;
    std::atomic_ref<u32>(segment_->objects).fetch_sub(1);
    if (--users_ > 0) return;
    unlink(path_.c_str());
    munmap(segment_, sizeof(DmIpcSegment));
    segment_ = nullptr;
  }

  // Valid while the caller holds one Acquire.
  DmIpcSegment* segment() const { return segment_; }

 private:
  std::mutex mutex_;
  u32 users_ = 0;
  DmIpcSegment* segment_ = nullptr;
  std::string path_;
};

ProcessSegment& GetSegment() {
  static ProcessSegment* segment = new ProcessSegment();  // lives until the module goes
  return *segment;
}

class DmIpc final : public DMIPCInterface {
 public:
  explicit DmIpc(u32 kind) : kind_(kind) {}
  ~DmIpc() override {
    if (!started_) return;
    // Operations still counted for this object end with it.
    for (u32 i = 0; i <= kDmIpcDrives; ++i) {
      const u32 left = own_[i].exchange(0);
      if (left != 0) Counter(GetSegment().segment(), i).fetch_sub(left);
    }
    GetSegment().Release();
  }
  DmIpc(const DmIpc&) = delete;
  DmIpc& operator=(const DmIpc&) = delete;

  BOOL Start(u32 /*reserved*/) override {
    std::lock_guard<std::mutex> lock(start_mutex_);  // guards started_ against a second Start
    if (!started_) started_ = GetSegment().Acquire();
    return started_ ? 1 : 0;
  }

  void NotifyDriveAccess(const char* drive, BOOL reading) override {
    if (!started_) return;
    const u32 index = DriveIndex(drive);
    if (reading) {
      own_[index].fetch_add(1);
      Counter(GetSegment().segment(), index).fetch_add(1);
      return;
    }
    // An end without a matching start is ignored, so counters never wrap.
    u32 current = own_[index].load();
    while (current != 0 && !own_[index].compare_exchange_weak(current, current - 1)) {
    }
    if (current != 0) Counter(GetSegment().segment(), index).fetch_sub(1);
  }

  u32 kind() const { return kind_; }

 private:
  const u32 kind_;
  std::mutex start_mutex_;
  std::atomic<bool> started_{false};
  std::atomic<u32> own_[kDmIpcDrives + 1] = {};
};

std::mutex g_objects_mutex;
std::set<DMIPCInterface*>* g_objects = new std::set<DMIPCInterface*>();  // guarded by g_objects_mutex

bool ProcessAlive(u32 pid) {
  if (pid == 0 || pid > 0x3FFFFFFF) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

extern "C" {

void QenDBMan_Initial() { (void)SegmentFolder(); }

void QenDBMan_UnInit() {}

DMIPCInterface* QenDBMan_CreateDMIPC(u32 kind) {
  try {
    auto* object = new DmIpc(kind);
    std::lock_guard<std::mutex> lock(g_objects_mutex);
    g_objects->insert(object);
    return object;
  } catch (...) {
    return nullptr;
  }
}

void QenDBMan_ReleaseDMIPC(DMIPCInterface** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_objects_mutex);
    if (g_objects->erase(*holder) == 0) return;
  }
  delete *holder;
  *holder = nullptr;
}

void* QenDBMan_CretaeNetDB(u32 /*kind*/) { return nullptr; }

void QenDBMan_ReleaseNetDB(void** holder) {
  if (holder != nullptr) *holder = nullptr;
}

u32 QenDBMan_GetDriveReaders(const char* drive) {
  const std::string folder = SegmentFolder();
  if (folder.empty()) return 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const u32 index = DriveIndex(drive);
  u64 total = 0;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || std::strcmp(end, ".seg") != 0 || !ProcessAlive(static_cast<u32>(pid))) continue;
    const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == sizeof(DmIpcSegment)) {
      void* map = mmap(nullptr, sizeof(DmIpcSegment), PROT_READ, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) {
        auto* segment = static_cast<DmIpcSegment*>(map);
        if (std::atomic_ref<u32>(segment->magic).load(std::memory_order_acquire) == kDmIpcMagic &&
            segment->version == kDmIpcVersion && segment->pid == pid) {
          total += Counter(segment, index).load();
        }
        munmap(map, sizeof(DmIpcSegment));
      }
    }
    close(fd);
  }
  closedir(dir);
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(total);
}

}  // extern "C"
