// The database manager's IPC object as the file and media objects see it: they
// announce that a drive is being read while they touch a file on it. The object
// is created and owned by the server (or a command) and outlives every file that
// holds a pointer to it.
#pragma once

#include "core/qd_types.h"

class DMIPCInterface {
 public:
  virtual ~DMIPCInterface() = default;

  // Called with (drive, 1) before a file operation and (drive, 0) after it, also
  // when the operation failed. drive is a one-character text such as "D".
  virtual void NotifyDriveAccess(const char* drive, BOOL reading) = 0;

  // The first call the creator makes (with 0) before handing the object out: 1
  // when the object can report accesses; on 0 the creator releases it again.
  virtual BOOL Start(u32 /*reserved*/) { return 1; }
};
