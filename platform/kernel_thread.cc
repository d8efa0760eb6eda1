// Thread objects: a pthread running a routine, with its Linux tid, its name, its
// exit code and a handle that is signalled when the thread has ended.
#include <cxxabi.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/kernel_object_impl.h"

namespace plat {

ThreadObject::~ThreadObject() {
  // Nobody joined: let the system reap the thread (it has ended its routine,
  // or runs on without anyone waiting for it).
  if (started_ && !reaped_.load()) pthread_detach(thread_);
}

bool ThreadObject::Start(std::size_t stack_size_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (stack_size_bytes != 0) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = std::max<std::size_t>(stack_size_bytes, PTHREAD_STACK_MIN);
    size = (size + page - 1) / page * page;
    if (pthread_attr_setstacksize(&attr, size) != 0) {
      pthread_attr_destroy(&attr);
      return false;
    }
  }
  auto self = std::static_pointer_cast<ThreadObject>(shared_from_this());
  {
    std::lock_guard<std::mutex> lock(kernel::StateLock());
    self_ = self;
  }
  const int rc = pthread_create(&thread_, &attr, &ThreadObject::Entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::lock_guard<std::mutex> lock(kernel::StateLock());
    self_.reset();  // not the last reference: `self` still holds one
    return false;
  }
  started_ = true;
  std::unique_lock<std::mutex> lock(kernel::StateLock());
  tid_known_.wait(lock, [this] { return tid_ != 0; });
  return true;
}

void* ThreadObject::Entry(void* arg) {
  auto* object = static_cast<ThreadObject*>(arg);
  std::shared_ptr<ThreadObject> self;  // keeps the object alive until the end is signalled
  {
    std::lock_guard<std::mutex> lock(kernel::StateLock());
    object->tid_ = kernel::CurrentTid();
    self = std::move(object->self_);
    object->tid_known_.notify_all();
  }
  if (object->name_[0] != '\0') SetCurrentThreadName(object->name_);
  // Signals the end also when the routine leaves through a forced unwind.
  struct EndSignal {
    ThreadObject* object;
    u32 code = kExitCodeException;
    ~EndSignal() {
      std::lock_guard<std::mutex> lock(kernel::StateLock());
      object->exit_code_ = code;
      object->ended_ = true;
      object->NotifyLocked();
    }
  } end{object};
  try {
    end.code = object->routine_(object->arg_);
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must go on unwinding
  } catch (...) {
    end.code = kExitCodeException;
  }
  return nullptr;
}

u32 ThreadObject::ExitCode() {
  std::lock_guard<std::mutex> lock(kernel::StateLock());
  return ended_ ? exit_code_ : kStillActive;
}

bool ThreadObject::Reap() {
  if (!started_ || pthread_equal(thread_, pthread_self())) return false;
  std::call_once(reap_once_, [this] {
    pthread_join(thread_, nullptr);
    reaped_.store(true);
  });
  return true;
}

namespace {

ThreadObject* AsThread(const Handle& thread) {
  if (thread.kind() != ObjectKind::kThread) return nullptr;
  return static_cast<ThreadObject*>(thread.get());
}

}  // namespace

Handle CreateThread(ThreadRoutine routine, void* arg, std::size_t stack_size_bytes,
                    u32* thread_id, const char* name) {
  if (thread_id != nullptr) *thread_id = 0;
  if (routine == nullptr) return Handle();
  auto thread = std::make_shared<ThreadObject>(routine, arg, name);
  if (!thread->Start(stack_size_bytes)) return Handle();
  if (thread_id != nullptr) *thread_id = thread->tid();
  return Handle(std::move(thread));
}

bool SetCurrentThreadName(std::string_view name) {
  char cut[kMaxThreadName + 1] = {};
  const std::size_t n = name.size() < kMaxThreadName ? name.size() : kMaxThreadName;
  std::memcpy(cut, name.data(), n);
  return pthread_setname_np(pthread_self(), cut) == 0;
}

u32 GetThreadId(const Handle& thread) {
  ThreadObject* object = AsThread(thread);
  return object != nullptr ? object->tid() : 0;
}

u32 GetCurrentThreadId() { return kernel::CurrentTid(); }

bool JoinThread(const Handle& thread, u32 timeout_ms) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr || object->tid() == kernel::CurrentTid()) return false;
  return WaitForSingle(thread, timeout_ms) == kWaitObject0;
}

bool GetExitCodeThread(const Handle& thread, u32* exit_code) {
  ThreadObject* object = AsThread(thread);
  if (object == nullptr || exit_code == nullptr) return false;
  *exit_code = object->ExitCode();
  return true;
}

}  // namespace plat
