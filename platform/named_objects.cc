// Named events and mutexes shared by the processes of one user: the object
// namespace setting, the mapping of object names to shared-memory segments,
// the life cycle of a segment and the event and mutex operations on it.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/kernel_object_impl.h"
#include "platform/named_segment.h"
#include "platform/timed_lock.h"
#include "platform/immortal.h"

namespace plat {

namespace {

using named::Segment;

constexpr const char* kDefaultNamespace = "session";
constexpr std::size_t kMaxReadablePart = 64;
// A segment another process is still creating becomes ready within
// microseconds; one not ready after this long was left by a crashed creator.
constexpr int kReadyWaitSteps = 1000;  // x 1 ms
constexpr int kOpenAttempts = 64;      // re-tries when a segment is unlinked under us
constexpr u32 kSegmentLockMs = 5000;   // bound on taking a segment's lock

// ---------------------------------------------------------------------------
// The namespace setting.

// Process-wide settings and tables are made on first use and never destroyed:
// objects of other files are created during static initialisation and may be
// closed after static destruction began.
struct NamespaceSetting {
  std::mutex lock;
  std::string ns;     // guarded by lock
  bool read = false;  // guarded by lock; whether ns holds the setting yet
};

NamespaceSetting& Setting() {
  static NamespaceSetting* setting = Immortal(new NamespaceSetting());
  return *setting;
}

std::string CleanNamespace(std::string_view ns) {
  std::string out;
  for (char c : ns) {
    if (out.size() == named::kMaxNamespace) break;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (ok) out.push_back(c);
  }
  return out.empty() ? std::string(kDefaultNamespace) : out;
}

std::string CurrentNamespace() {
  NamespaceSetting& setting = Setting();
  std::lock_guard<std::mutex> lock(setting.lock);
  if (!setting.read) {
    const char* env = getenv("QDLQL_OBJECT_NAMESPACE");
    setting.ns = CleanNamespace(env != nullptr ? env : "");
    setting.read = true;
  }
  return setting.ns;
}

// ---------------------------------------------------------------------------
// Names.

u64 Fnv1a(u64 hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string MakeShmName(const std::string& ns, std::string_view name) {
  u64 hash = Fnv1a(0xcbf29ce484222325ULL, ns);
  hash = Fnv1a(hash, std::string_view("\0", 1));
  hash = Fnv1a(hash, name);
  std::string readable;
  for (char c : name) {
    if (readable.size() == kMaxReadablePart) break;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    readable.push_back(ok ? c : '_');
  }
  char tail[64];
  std::snprintf(tail, sizeof(tail), ".%u.", static_cast<unsigned>(geteuid()));
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  return "/qdlql." + ns + tail + readable + "." + hex;
}

// ---------------------------------------------------------------------------
// Processes and the segment lock.

bool IsProcessAlive(u32 pid) {
  if (pid == static_cast<u32>(getpid())) return true;
  if (pid == 0 || pid > static_cast<u32>(INT_MAX)) return false;  // no such pid (and never a group)
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A zombie has closed its objects even though its pid still answers.
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%u/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return true;  // no /proc: trust kill()
  char buf[512];
  const std::size_t n = std::fread(buf, 1, sizeof(buf) - 1, file);
  std::fclose(file);
  buf[n] = '\0';
  const char* paren = std::strrchr(buf, ')');
  if (paren == nullptr || paren[1] != ' ') return true;
  return paren[2] != 'Z' && paren[2] != 'X';
}

bool LockSegment(Segment* seg) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kSegmentLockMs / 1000;
  const int rc = LockMutexUntilMonotonic(&seg->lock, &deadline);
  if (rc == 0) return true;
  if (rc == EOWNERDEAD) {
    // A process died inside a short update of plain words: they are whole.
    if (pthread_mutex_consistent(&seg->lock) == 0) return true;
    pthread_mutex_unlock(&seg->lock);
  }
  return false;
}

void UnlockSegment(Segment* seg) { pthread_mutex_unlock(&seg->lock); }

// Under the segment lock.
u32 PruneAndCount(Segment* seg) {
  u32 live = 0;
  for (named::ProcessSlot& slot : seg->processes) {
    if (slot.pid == 0) continue;
    if (!IsProcessAlive(slot.pid)) {
      slot = named::ProcessSlot{0, 0};
      continue;
    }
    ++live;
  }
  return live;
}

bool AddProcess(Segment* seg, u32 pid) {
  named::ProcessSlot* free_slot = nullptr;
  for (named::ProcessSlot& slot : seg->processes) {
    if (slot.pid == pid) {
      ++slot.opens;
      return true;
    }
    if (slot.pid == 0 && free_slot == nullptr) free_slot = &slot;
  }
  if (free_slot == nullptr) return false;
  *free_slot = named::ProcessSlot{pid, 1};
  return true;
}

void RemoveProcess(Segment* seg, u32 pid) {
  for (named::ProcessSlot& slot : seg->processes) {
    if (slot.pid == pid) {
      if (--slot.opens == 0) slot = named::ProcessSlot{0, 0};
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Mapping a segment.

struct InitParams {
  ObjectKind kind;
  bool manual_reset;
  bool initial_state;  // event: signalled; mutex: owned by the caller
};

// Sets the object state of a segment for a new object. The caller holds
// `lock` or nobody else can see the segment yet.
bool InitObjectState(Segment* seg, const InitParams& params) {
  seg->kind = static_cast<u32>(params.kind);
  seg->manual_reset = params.manual_reset ? 1 : 0;
  seg->signalled = params.kind == ObjectKind::kEvent && params.initial_state ? 1 : 0;
  for (named::ProcessSlot& slot : seg->processes) slot = named::ProcessSlot{0, 0};
  if (params.kind == ObjectKind::kMutex) {
    if (!MutexObject::InitRobust(&seg->mutex, true)) return false;
    if (params.initial_state && pthread_mutex_lock(&seg->mutex) != 0) return false;
  }
  return true;
}

void* MapFd(int fd) {
  void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool SameText(const char* field, std::size_t width, const std::string& text) {
  if (text.size() >= width) return false;
  return std::memcmp(field, text.data(), text.size()) == 0 && field[text.size()] == '\0';
}

void SleepOneMs() {
  timespec ts{0, 1'000'000};
  nanosleep(&ts, nullptr);
}

// Creates the segment of `shm` or opens the existing one, and registers this
// process in it. On kCreated / kAlreadyExisted *out is the mapping (owned by
// the caller: munmap). On kCreated with a mutex and initial_state the calling
// thread holds the mutex.
CreateStatus MapSegment(const std::string& shm, const std::string& ns, const std::string& name,
                        const InitParams& params, bool open_only, Segment** out) {
  const u32 pid = static_cast<u32>(getpid());
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (!open_only) {
      const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        void* p = nullptr;
        if (fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(Segment)) == 0) p = MapFd(fd);
        close(fd);
        auto* seg = static_cast<Segment*>(p);
        if (seg == nullptr || !MutexObject::InitRobust(&seg->lock, true) ||
            !InitObjectState(seg, params)) {
          if (seg != nullptr) munmap(seg, sizeof(Segment));
          shm_unlink(shm.c_str());
          return CreateStatus::kFailed;
        }
        seg->version = named::kSegmentVersion;
        seg->segment_size = sizeof(Segment);
        std::memcpy(seg->ns, ns.data(), ns.size());
        std::memcpy(seg->name, name.data(), name.size());
        seg->processes[0] = named::ProcessSlot{pid, 1};
        std::atomic_ref<u32>(seg->ready).store(named::kSegmentMagic, std::memory_order_release);
        *out = seg;
        return CreateStatus::kCreated;
      }
      if (errno != EEXIST) return CreateStatus::kFailed;
    }

    const int fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno != ENOENT) return CreateStatus::kFailed;
      if (open_only) return CreateStatus::kNotFound;
      continue;  // unlinked between our two opens: create it
    }
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    for (int step = 0; ok && st.st_size < static_cast<off_t>(sizeof(Segment)); ++step) {
      if (step == kReadyWaitSteps) ok = false;  // never grew: not a segment of ours
      SleepOneMs();
      ok = ok && fstat(fd, &st) == 0;
    }
    auto* seg = ok ? static_cast<Segment*>(MapFd(fd)) : nullptr;
    close(fd);
    if (seg == nullptr) return CreateStatus::kFailed;
    bool ready = false;
    for (int step = 0; step <= kReadyWaitSteps; ++step) {
      if (std::atomic_ref<u32>(seg->ready).load(std::memory_order_acquire) ==
          named::kSegmentMagic) {
        ready = true;
        break;
      }
      SleepOneMs();
    }
    if (!ready || seg->version != named::kSegmentVersion ||
        seg->segment_size != sizeof(Segment) || !SameText(seg->ns, sizeof(seg->ns), ns) ||
        !SameText(seg->name, sizeof(seg->name), name) || !LockSegment(seg)) {
      munmap(seg, sizeof(Segment));
      return CreateStatus::kFailed;
    }
    if (seg->dead != 0) {  // its last user is unlinking it: start over
      UnlockSegment(seg);
      munmap(seg, sizeof(Segment));
      continue;
    }
    CreateStatus status = CreateStatus::kAlreadyExisted;
    if (PruneAndCount(seg) == 0) {
      // Every process that had it open is gone: the object ended with them.
      if (open_only) {
        seg->dead = 1;
        shm_unlink(shm.c_str());
        UnlockSegment(seg);
        munmap(seg, sizeof(Segment));
        return CreateStatus::kNotFound;
      }
      if (!InitObjectState(seg, params)) {
        UnlockSegment(seg);
        munmap(seg, sizeof(Segment));
        return CreateStatus::kFailed;
      }
      status = CreateStatus::kCreated;
    } else if (seg->kind != static_cast<u32>(params.kind)) {
      UnlockSegment(seg);
      munmap(seg, sizeof(Segment));
      return CreateStatus::kWrongType;
    }
    const bool added = AddProcess(seg, pid);
    UnlockSegment(seg);
    if (!added) {
      munmap(seg, sizeof(Segment));
      return CreateStatus::kFailed;
    }
    *out = seg;
    return status;
  }
  return CreateStatus::kFailed;
}

// ---------------------------------------------------------------------------
// The in-process registry: one object per segment and process, so that a
// second create in the same process opens the same object.

struct Registry {
  std::mutex lock;
  std::unordered_map<std::string, std::weak_ptr<KernelObject>> objects;  // guarded by lock
  u32 pid = 0;  // guarded by lock; the process the entries belong to
};

Registry& GetRegistry() {
  static Registry* registry = [] {
    auto* made = Immortal(new Registry());
    // Fork safety: the lock is never copied into a child while held.
    pthread_atfork([] { GetRegistry().lock.lock(); }, [] { GetRegistry().lock.unlock(); },
                   [] { GetRegistry().lock.unlock(); });
    return made;
  }();
  return *registry;
}

// Under the registry lock: a forked child starts with an empty registry (the
// parent's objects are not registered in the segments for the child).
void CheckRegistryProcess(Registry& registry) {
  const u32 pid = static_cast<u32>(getpid());
  if (registry.pid != pid) {
    registry.objects.clear();
    registry.pid = pid;
  }
}

// One process's mapping of a segment. Closing it unregisters the process and,
// when no process is left, unlinks the name.
class NamedMapping {
 public:
  NamedMapping(Segment* seg, std::string shm) : seg_(seg), shm_(std::move(shm)),
                                                pid_(static_cast<u32>(getpid())) {}
  ~NamedMapping() {
    {
      Registry& registry = GetRegistry();
      std::lock_guard<std::mutex> lock(registry.lock);
      auto it = registry.objects.find(shm_);
      if (it != registry.objects.end() && it->second.expired()) registry.objects.erase(it);
    }
    if (pid_ == static_cast<u32>(getpid()) && LockSegment(seg_)) {
      RemoveProcess(seg_, pid_);
      if (seg_->dead == 0 && PruneAndCount(seg_) == 0) {
        seg_->dead = 1;
        shm_unlink(shm_.c_str());
      }
      UnlockSegment(seg_);
    }
    munmap(seg_, sizeof(Segment));
  }
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  Segment* seg() const { return seg_; }

 private:
  Segment* const seg_;
  const std::string shm_;
  const u32 pid_;  // the process that registered itself in the segment
};

long Futex(u32* word, int op, u32 value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

class NamedEvent final : public KernelObject {
 public:
  NamedEvent(Segment* seg, std::string shm)
      : KernelObject(ObjectKind::kEvent, true), mapping_(seg, std::move(shm)) {}

  u32 WaitOne(u32 timeout_ms) override {
    Segment* seg = mapping_.seg();
    const i64 deadline = kernel::DeadlineFromMs(timeout_ms);
    for (;;) {
      if (!LockSegment(seg)) return kWaitFailed;
      if (seg->signalled != 0) {
        if (seg->manual_reset == 0) seg->signalled = 0;
        UnlockSegment(seg);
        return kWaitObject0;
      }
      const u32 seq = std::atomic_ref<u32>(seg->wake_seq).load();
      UnlockSegment(seg);
      const i64 now = kernel::NowNs();
      if (now >= deadline) return kWaitTimeout;
      timespec rel{};
      const timespec* timeout = nullptr;
      if (deadline != kernel::kNever) {
        const i64 left = deadline - now;
        rel.tv_sec = static_cast<time_t>(left / 1'000'000'000);
        rel.tv_nsec = static_cast<long>(left % 1'000'000'000);
        timeout = &rel;
      }
      // Returns at once when a SetEvent bumped the sequence since we looked.
      Futex(&seg->wake_seq, FUTEX_WAIT, seq, timeout);
    }
  }

  // A SetEvent in any process bumps the sequence: a change since the waiter
  // last looked is the hint.
  bool SupportsSpin() const override { return true; }
  bool SpinHint(i64, u32* mark) const override {
    const u32 seq = std::atomic_ref<u32>(mapping_.seg()->wake_seq).load(std::memory_order_acquire);
    if (seq == *mark) return false;
    *mark = seq;
    return true;
  }

  bool Set() {
    Segment* seg = mapping_.seg();
    if (!LockSegment(seg)) return false;
    seg->signalled = 1;
    std::atomic_ref<u32>(seg->wake_seq).fetch_add(1);
    UnlockSegment(seg);
    Futex(&seg->wake_seq, FUTEX_WAKE, INT_MAX, nullptr);
    return true;
  }

  bool Reset() {
    Segment* seg = mapping_.seg();
    if (!LockSegment(seg)) return false;
    seg->signalled = 0;
    UnlockSegment(seg);
    return true;
  }

  bool IsSet() {
    Segment* seg = mapping_.seg();
    if (!LockSegment(seg)) return false;
    const bool set = seg->signalled != 0;
    UnlockSegment(seg);
    return set;
  }

 private:
  NamedMapping mapping_;
};

class NamedMutex final : public MutexObject {
 public:
  NamedMutex(Segment* seg, std::string shm) : MutexObject(true), mapping_(seg, std::move(shm)) {
    mutex_ = &seg->mutex;
  }

 private:
  NamedMapping mapping_;
};

void SetStatus(CreateStatus* status, CreateStatus value) {
  if (status != nullptr) *status = value;
}

Handle CreateNamed(const InitParams& params, const char* name, bool open_only,
                   CreateStatus* status) {
  const std::string object_name(name);
  if (object_name.size() > kMaxObjectName) {
    SetStatus(status, CreateStatus::kBadName);
    return Handle();
  }
  const std::string ns = CurrentNamespace();
  const std::string shm = MakeShmName(ns, object_name);
  std::shared_ptr<KernelObject> object;  // released after the registry lock
  CreateStatus result;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    CheckRegistryProcess(registry);
    auto it = registry.objects.find(shm);
    if (it != registry.objects.end()) object = it->second.lock();
    if (object) {
      result = object->kind() == params.kind ? CreateStatus::kAlreadyExisted
                                             : CreateStatus::kWrongType;
    } else {
      Segment* seg = nullptr;
      result = MapSegment(shm, ns, object_name, params, open_only, &seg);
      if (result == CreateStatus::kCreated || result == CreateStatus::kAlreadyExisted) {
        if (params.kind == ObjectKind::kEvent) {
          object = std::make_shared<NamedEvent>(seg, shm);
        } else {
          object = std::make_shared<NamedMutex>(seg, shm);
        }
        registry.objects[shm] = object;
      }
    }
  }
  SetStatus(status, result);
  if (result == CreateStatus::kWrongType) return Handle();
  if (result == CreateStatus::kCreated && params.kind == ObjectKind::kMutex &&
      params.initial_state &&
      !static_cast<MutexObject*>(object.get())->AdoptInitialOwnership()) {
    SetStatus(status, CreateStatus::kFailed);
    return Handle();
  }
  return Handle(std::move(object));
}

NamedEvent* AsNamedEvent(KernelObject* object) { return static_cast<NamedEvent*>(object); }

}  // namespace

Handle CreateNamedEvent(bool manual_reset, bool initial_state, const char* name, bool open_only,
                        CreateStatus* status) {
  return CreateNamed(InitParams{ObjectKind::kEvent, manual_reset, initial_state}, name, open_only,
                     status);
}

Handle CreateNamedMutex(bool initial_owner, const char* name, bool open_only,
                        CreateStatus* status) {
  return CreateNamed(InitParams{ObjectKind::kMutex, false, initial_owner}, name, open_only,
                     status);
}

bool SetNamedEvent(KernelObject* event) { return AsNamedEvent(event)->Set(); }
bool ResetNamedEvent(KernelObject* event) { return AsNamedEvent(event)->Reset(); }
bool IsNamedEventSet(KernelObject* event) { return AsNamedEvent(event)->IsSet(); }

void SetObjectNamespace(const std::string& ns) {
  NamespaceSetting& setting = Setting();
  std::lock_guard<std::mutex> lock(setting.lock);
  setting.ns = CleanNamespace(ns);
  setting.read = true;
}

std::string ObjectNamespace() { return CurrentNamespace(); }

std::string SharedMemoryName(const std::string& object_name) {
  if (object_name.empty() || object_name.size() > kMaxObjectName) return std::string();
  return MakeShmName(CurrentNamespace(), object_name);
}

}  // namespace plat
