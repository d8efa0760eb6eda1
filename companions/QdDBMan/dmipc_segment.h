// The file through which the database manager's IPC objects of one process tell
// other processes which drives that process is reading. One file per process,
// mapped shared; readers add up the files of live processes.
#pragma once

#include <cstddef>

#include "core/qd_types.h"

// File: "<runtime folder>/dmipc-<namespace>/<pid>.seg", mode 0600, exactly
// sizeof(DmIpcSegment) bytes. The runtime folder is $QDLQL_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/qdlql, else /tmp/qdlql-<uid>; folders are made 0700 and must
// belong to the user. The namespace is $QDLQL_OBJECT_NAMESPACE (default
// "session"), the one named kernel objects use.
//
// The writer changes the counters with atomic adds on the mapping; a reader
// takes a file into account only when its magic and version are right, its size
// is exact and the process named by `pid` (and the file name) is alive.
inline constexpr u32 kDmIpcMagic = 0x43504D44;  // "DMPC"
inline constexpr u32 kDmIpcVersion = 1;
inline constexpr u32 kDmIpcDrives = 26;         // "A" to "Z"

struct DmIpcSegment {
  u32 magic;                     // 0: kDmIpcMagic once the writer has filled the header
  u32 version;                   // 4: kDmIpcVersion
  u32 pid;                       // 8: the writing process
  u32 objects;                   // 12: live IPC objects of the process
  u32 readers[kDmIpcDrives];     // 16: file operations running per drive letter
  u32 other_readers;             // 120: operations on paths without a drive letter
  u32 reserved;                  // 124: 0
};
static_assert(sizeof(DmIpcSegment) == 128);
static_assert(offsetof(DmIpcSegment, readers) == 16);
static_assert(offsetof(DmIpcSegment, other_readers) == 120);
