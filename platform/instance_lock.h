// The single-instance lock of a server: an exclusive, non-recursive lock held by
// one object, shared by name with the other processes of this user, and released
// by whichever thread ends it or by the death of the process that held it.
#pragma once

#include <string>

#include "core/qd_types.h"

namespace plat {

// An InstanceLock stands for one name ("QuendraLQServerFromVendrik_DVR"). At most
// one object in all processes of this user and object namespace holds a name at a
// time: a second Acquire of the same name fails, whether it comes from the same
// thread, another thread or another process. The lock belongs to the object, not
// to a thread: Release (or the destructor) from any thread ends it.
//
// Implementation: an in-process table of held names, and an flock on a lock file
// in the folder of the named objects (/dev/shm, mode 0600, named like the name's
// shared-memory object plus ".lock"), so the kernel releases it when the holder
// dies. The holder writes its pid into the file. Release removes the file. A lock file that belongs to another user, is
// not a regular file or has group or other access is refused.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();  // Release
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the name, trying for at most timeout_ms. False when another holder has
  // it, the name is empty or too long, or the lock file cannot be used. An
  // object that holds a name releases it first.
  bool Acquire(const std::string& name, u32 timeout_ms);
  // Ends the hold; nothing when none is held.
  void Release();
  bool held() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  // The lock file a name uses in the current object namespace (tests).
  static std::string LockFilePath(const std::string& name);

  // The process id the holder of `name` wrote into its lock file (its own pid
  // when an object of this process holds it); 0 when unknown.
  static long HolderPid(const std::string& name);

 private:
  bool TryOnce(const std::string& path);

  int fd_ = -1;       // the open lock file while held
  std::string name_;  // the held name
  std::string path_;  // its lock file
};

}  // namespace plat
