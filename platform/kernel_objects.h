// Kernel objects in the Windows shape: reference-counted handles to events,
// mutexes, one-shot waitable timers and threads, the waits on them, and the
// names under which events and mutexes are shared with other processes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/qd_types.h"

namespace plat {

class KernelObject;  // defined in platform/kernel_object_impl.h
class SpinPolicy;    // defined in platform/spin_policy.h

enum class ObjectKind : u32 { kNone = 0, kEvent = 1, kMutex = 2, kTimer = 3, kThread = 4 };

// A handle to a kernel object. Copying a handle is DuplicateHandle: both copies
// refer to the same object and each is closed on its own (Close() or its
// destructor is CloseHandle). The object is freed when its last handle is
// closed; a running thread keeps its own object alive until it ends, and a
// mutex stays alive while a thread holds it. A default handle is the null
// handle that the Create functions return on failure.
//
// Thread-safety: every function of this header may be called from any thread,
// and the objects behind handles are safe to use from any thread.
// A single Handle variable is like a std::shared_ptr: reading it from several
// threads is fine, replacing or closing it while others read it is not.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<KernelObject> object) : object_(std::move(object)) {}

  explicit operator bool() const { return object_ != nullptr; }
  bool IsNull() const { return object_ == nullptr; }
  ObjectKind kind() const;
  // True for an object shared with other processes by name.
  bool IsNamed() const;

  // CloseHandle on this copy: the handle becomes null. Returns false when it
  // already was null.
  bool Close();

  // Same object (handles compare by the object they refer to).
  friend bool operator==(const Handle& a, const Handle& b) { return a.object_ == b.object_; }

  KernelObject* get() const { return object_.get(); }
  const std::shared_ptr<KernelObject>& shared() const { return object_; }

 private:
  std::shared_ptr<KernelObject> object_;
};

// DuplicateHandle: a second, independently closable handle to the same object.
inline Handle DuplicateHandle(const Handle& handle) { return handle; }

// CloseHandle: closes the handle in place. False when it was null.
inline bool CloseHandle(Handle& handle) { return handle.Close(); }

// ---------------------------------------------------------------------------
// Waiting. Results mirror WaitForSingleObject / WaitForMultipleObjects.

inline constexpr u32 kInfinite = 0xFFFFFFFF;       // INFINITE: wait forever
inline constexpr u32 kWaitObject0 = 0x00000000;    // WAIT_OBJECT_0 (+ index)
inline constexpr u32 kWaitAbandoned0 = 0x00000080;  // WAIT_ABANDONED_0 (+ index)
inline constexpr u32 kWaitTimeout = 0x00000102;    // WAIT_TIMEOUT
inline constexpr u32 kWaitFailed = 0xFFFFFFFF;     // WAIT_FAILED
inline constexpr u32 kMaximumWaitObjects = 64;     // MAXIMUM_WAIT_OBJECTS

// Waits until the object is signalled or timeout_ms (kInfinite = forever)
// passes. Events: an auto-reset event is reset by the wait that it releases.
// Timers: signalled once due; an auto-reset timer is reset by the wait.
// Threads: signalled once the thread has ended (its routine returned and the
// thread is gone, so the mutexes it held are already abandoned); the wait that
// sees the end joins the thread, which takes only its last microseconds.
// Mutexes: the wait acquires the mutex (as LockMutex); kWaitAbandoned0 when the
// previous owner died holding it (the caller owns it then, too).
// Returns kWaitObject0, kWaitAbandoned0, kWaitTimeout, or kWaitFailed (null
// handle).
u32 WaitForSingle(const Handle& handle, u32 timeout_ms);

// Wait-any on count handles (1..kMaximumWaitObjects). Returns kWaitObject0 + i
// for the LOWEST index i whose object is signalled when the wait looks, and
// consumes only that object (resets it when it is an auto-reset event or
// timer); the others keep their state. kWaitTimeout when nothing was signalled
// within timeout_ms; kWaitFailed for a null handle, a count of 0 or above 64,
// or a set that holds a mutex or a named object (those support single-object
// waits only; a count of 1 is WaitForSingle and allows them). Blocks on a
// condition variable: no polling.
u32 WaitForMultiple(const Handle* handles, u32 count, u32 timeout_ms);

// Spin-then-block forms of the two waits, for a thread whose wake-ups often
// come within microseconds (platform/spin_policy.h has the rule). The policy
// (owned by the calling thread; null = the plain wait) says whether this wait
// spins and for how long: while it spins the wait watches its objects without
// sleeping and takes the first that is signalled exactly as the plain wait
// would (lowest index, only that one consumed); when the spin ends without one
// it blocks for the rest of timeout_ms. Results are those of the plain waits.
// Events (unnamed and named) and timers can be watched; a set holding a
// mutex or a thread does not spin. The policy learns how the wait ended.
u32 WaitForSingleSpinning(const Handle& handle, u32 timeout_ms, SpinPolicy* policy);
u32 WaitForMultipleSpinning(const Handle* handles, u32 count, u32 timeout_ms,
                            SpinPolicy* policy);

// ---------------------------------------------------------------------------
// Creation status (the GetLastError of the Create and Open functions).

enum class CreateStatus : u32 {
  kCreated = 0,         // a new object
  kAlreadyExisted = 1,  // ERROR_ALREADY_EXISTS: the existing named object was opened
  kNotFound = 2,        // ERROR_FILE_NOT_FOUND: Open* of a name that does not exist
  kWrongType = 3,       // ERROR_INVALID_HANDLE: the name belongs to an object of another type
  kBadName = 4,         // the name is longer than kMaxObjectName
  kFailed = 5,          // out of resources, or the segment is not ours (see below)
};

// Longest object name accepted (MAX_PATH), without the terminator.
inline constexpr std::size_t kMaxObjectName = 260;

// ---------------------------------------------------------------------------
// Events (CreateEventA, SetEvent, ResetEvent).

// Creates an event. name null or empty = an unnamed, process-local event.
// With a name, the event is shared with every process of this user and object
// namespace that uses the same name; when it exists already it is opened, its
// manual_reset and initial_state stay as they were, and *status (when not
// null) says kAlreadyExisted. A name held by a mutex fails with kWrongType.
// Returns the null handle on failure.
Handle CreateEvent(bool manual_reset, bool initial_state, const char* name = nullptr,
                   CreateStatus* status = nullptr);
// OpenEventA: opens an existing named event (*status kAlreadyExisted); null
// handle with kNotFound when there is none.
Handle OpenEvent(const char* name, CreateStatus* status = nullptr);
// Signals the event: a manual-reset event releases every waiter and stays
// signalled; an auto-reset one releases one waiter and resets. False for a null
// handle or one that is not an event.
bool SetEvent(const Handle& event);
bool ResetEvent(const Handle& event);
// Current state without waiting or consuming it (tests and diagnostics).
bool IsEventSet(const Handle& event);

// ---------------------------------------------------------------------------
// Mutexes (CreateMutexA, WaitForSingleObject on a mutex, ReleaseMutex).
// A mutex is owned by one thread at a time and is recursive for that thread;
// it must be released as often as it was acquired. When the owner thread ends
// (in this process) or its process dies (named mutexes) while holding it, the
// mutex is abandoned: the next Lock acquires it and reports kAcquiredAbandoned.
// The caller then holds it exactly once, whatever the dead owner's count was.
// A thread may hold up to 64 different mutexes at once; a Lock of a 65th fails.
// An unnamed mutex abandoned and never locked again stays allocated until the
// process ends (the kernel may still touch it on the owner's behalf).

// Creates a mutex, owned by the calling thread once when initial_owner is set.
// Names as for CreateEvent; for an existing named mutex initial_owner is
// ignored (the Windows rule) and *status says kAlreadyExisted, which is how a
// single-instance check tells that another instance runs.
Handle CreateMutex(bool initial_owner, const char* name = nullptr,
                   CreateStatus* status = nullptr);
Handle OpenMutex(const char* name, CreateStatus* status = nullptr);

enum class LockResult : u32 {
  kAcquired = 0,
  kAcquiredAbandoned = 1,  // acquired; the previous owner died holding it
  kTimedOut = 2,
  kFailed = 3,             // null handle, not a mutex, recursion limit
};
// Acquires the mutex, waiting at most timeout_ms (0 = try, kInfinite = forever).
LockResult LockMutex(const Handle& mutex, u32 timeout_ms);
// ReleaseMutex: releases one acquisition. False when the calling thread does
// not own the mutex (ERROR_NOT_OWNER); nothing changes then.
bool ReleaseMutex(const Handle& mutex);

// ---------------------------------------------------------------------------
// One-shot waitable timers (CreateWaitableTimerA, SetWaitableTimer with a
// period of 0, CancelWaitableTimer). Unnamed only. A timer is not signalled
// when created or set; it becomes signalled at its due time. A manual-reset
// timer stays signalled until it is set again; an auto-reset one is reset by
// the wait it releases. All arithmetic is 64-bit and saturates: a due time too
// far away to represent never comes, it never wraps to an early one.

Handle CreateWaitableTimer(bool manual_reset);
// SetWaitableTimer: due_time in 100 ns units; negative = relative to now (the
// form the system uses), positive = absolute UTC FILETIME, 0 = at once.
// Cancels a pending due time first. False for a handle that is not a timer.
bool SetWaitableTimer(const Handle& timer, i64 due_time_100ns);
// Relative forms: due in ms or us from now (negative values count as 0).
bool SetTimerMs(const Handle& timer, i64 ms);
bool SetTimerUs(const Handle& timer, i64 us);
// CancelWaitableTimer: the pending due time is dropped; a timer that is
// already signalled stays so.
bool CancelWaitableTimer(const Handle& timer);

// The relative due time (negative 100 ns units) that SetTimerMs / SetTimerUs
// hand to SetWaitableTimer, saturating at the most negative value.
i64 RelativeDueFromMs(i64 ms);
i64 RelativeDueFromUs(i64 us);

// ---------------------------------------------------------------------------
// Threads (CreateThread, GetThreadId, GetExitCodeThread). Only QD_Thread uses
// these; nothing else of the system creates threads.

using ThreadRoutine = u32 (*)(void* arg);

inline constexpr u32 kStillActive = 259;             // STILL_ACTIVE
inline constexpr u32 kExitCodeException = 0xE06D7363;  // the routine threw

// Starts a thread running routine(arg). stack_size_bytes 0 = the default
// stack; other sizes are raised to the system minimum and rounded up to a page.
// arg must stay valid for as long as the routine uses it. The thread id (the
// Linux tid) is known when this returns and is stored in *thread_id when not
// null. The handle is signalled when the thread has ended. Closing every handle
// does not stop the thread. An exception that leaves the routine is caught; the
// exit code is then kExitCodeException. Null handle when no thread could start.
// A name (null = none) is given to the thread before its routine runs, as
// SetCurrentThreadName does.
Handle CreateThread(ThreadRoutine routine, void* arg, std::size_t stack_size_bytes = 0,
                    u32* thread_id = nullptr, const char* name = nullptr);
// Names the calling thread for `top -H`, ps and debuggers: at most
// kMaxThreadName bytes of the name are kept (the kernel's limit). False when
// the system refused it.
inline constexpr std::size_t kMaxThreadName = 15;
bool SetCurrentThreadName(std::string_view name);
// Thread id of a thread handle; 0 for a null handle or another kind of object.
u32 GetThreadId(const Handle& thread);
// The calling thread's id (Linux tid), as GetCurrentThreadId.
u32 GetCurrentThreadId();
// Waits up to timeout_ms for the thread to end; true once it has ended and is
// gone. A thread cannot join itself (false).
bool JoinThread(const Handle& thread, u32 timeout_ms);
// GetExitCodeThread: kStillActive while running, else the routine's result.
bool GetExitCodeThread(const Handle& thread, u32* exit_code);

// ---------------------------------------------------------------------------
// Object names. A named object lives in a POSIX shared-memory segment of mode
// 0600 whose name is derived from: a fixed prefix, the object namespace, the
// user id, a cleaned readable part of the name and a 64-bit hash of the exact
// namespace and name (names are case-sensitive, as on Windows). Processes of
// one user in one namespace share objects by name; other namespaces and other
// users never see them. A segment that exists but belongs to another user, has
// group or other access, or is damaged is refused (kFailed).
//
// Lifetime of a named object (the Windows rule: the object lives while any
// process has a handle to it). Each process maps a segment once, however many
// handles it holds; the segment lists the processes that have it open. When a
// process closes its last handle it leaves the list, and the process that
// leaves it empty unlinks the segment. A process that dies without closing
// stays listed; it is dropped from the list by the next open or close in any
// other process (a pid that no longer runs, or is a zombie, is dead). When the
// next create finds only dead processes listed, the object ended with them:
// the create starts it afresh with its own parameters and reports kCreated
// (an open reports kNotFound and unlinks it). So a crash leaves at most one
// small file in /dev/shm until the name is next used. A named mutex held by a
// thread of a process that dies while other processes still have it open is
// abandoned, and the next Lock in any of them reports kAcquiredAbandoned.
// Limits: 64 processes at once per object (the 65th open fails, kFailed);
// a creator that crashes in the microseconds between creating and
// initialising a segment leaves a name that fails to open until the file is
// removed.
//
// A forked child does not inherit the parent's registration: handles copied by
// fork() work in the child while the parent keeps the object, and the child's
// own Create/Open of the name registers it properly.
//
// The object namespace comes from the environment variable
// QDLQL_OBJECT_NAMESPACE (read once, at the first use), default "session";
// only letters, digits, '.', '_' and '-' are kept. Tests set their own with
// SetObjectNamespace before they create objects. Objects already open keep the
// namespace they were made in.
void SetObjectNamespace(const std::string& ns);
std::string ObjectNamespace();

// The shared-memory name ("/qdlql...") that the object name maps to in the
// current namespace; empty for an empty or too long name.
std::string SharedMemoryName(const std::string& object_name);

}  // namespace plat
