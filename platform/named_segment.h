// The layout of the shared-memory segment behind one named event or mutex, as
// every process of the user maps it. The first 16 bytes are fixed for all
// versions so that a process can tell a segment it cannot read and refuse it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <type_traits>

#include "core/qd_types.h"
#include "platform/kernel_objects.h"

namespace plat::named {

inline constexpr u32 kSegmentMagic = 0x4F4B4451;  // "QDKO" once initialised
inline constexpr u32 kSegmentVersion = 1;
inline constexpr u32 kMaxProcesses = 64;          // processes with the object open at once
inline constexpr std::size_t kMaxNamespace = 32;  // cleaned namespace, without terminator

// One process that has the object open, and how many in-process objects of it
// (normally 1) count for it.
struct ProcessSlot {
  u32 pid;    // 0 = free
  u32 opens;
};

struct Segment {
  // Fixed header.
  u32 ready;         // 0 while the creator initialises, then kSegmentMagic (release store)
  u32 version;       // kSegmentVersion
  u32 segment_size;  // sizeof(Segment) of the creator's build
  u32 kind;          // ObjectKind: kEvent or kMutex

  // Guarded by `lock` (robust, process-shared): every field below it except
  // `mutex`, which is the named mutex itself.
  pthread_mutex_t lock;
  u32 dead;  // 1 once the last user unlinked the name; openers then start over
  ProcessSlot processes[kMaxProcesses];
  char ns[kMaxNamespace + 1];         // the namespace and the exact object name,
  char name[kMaxObjectName + 1];      // checked on open against hash collisions

  // Event state. `signalled` is read and written under `lock`; `wake_seq` is
  // the futex word waiters sleep on, bumped (atomically, under `lock`) by every
  // SetEvent.
  u32 manual_reset;
  u32 signalled;
  u32 wake_seq;

  // Mutex: robust, recursive, process-shared.
  pthread_mutex_t mutex;
};

static_assert(std::is_trivially_copyable_v<Segment>);
static_assert(offsetof(Segment, ready) == 0);
static_assert(offsetof(Segment, version) == 4);
static_assert(offsetof(Segment, segment_size) == 8);
static_assert(offsetof(Segment, kind) == 12);
static_assert(offsetof(Segment, lock) == 16);
static_assert(offsetof(Segment, wake_seq) % alignof(u32) == 0);
static_assert(sizeof(ProcessSlot) == 8);

}  // namespace plat::named
