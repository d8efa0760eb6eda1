// QD_FileManCallback: how the open-handle registry tells its owner that a handle
// was closed and removed, so that the owner can purge what still names it.
#pragma once

struct FileManEntry;  // an entry of the open-handle registry

class QD_FileManCallback {
 public:
  virtual ~QD_FileManCallback() = default;
  // `entry` is the registry entry of the handle just closed and removed; it is
  // valid only during the call.
  virtual void OnFileEvent(FileManEntry* /*entry*/) {}
};
