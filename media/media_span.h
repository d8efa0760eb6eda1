// MediaSpan: the common base of the recorded media objects (video and audio).
// Whoever closes a media handle deletes the object through this base.
#pragma once

#include "core/qd_types.h"

class DMIPCInterface;

class MediaSpan {
 public:
  MediaSpan() = default;
  virtual ~MediaSpan() = default;
  MediaSpan(const MediaSpan&) = delete;
  MediaSpan& operator=(const MediaSpan&) = delete;

  virtual void OpenReader(const char* path, BOOL imported_reader) = 0;
  virtual BOOL Open(const char* path, BOOL build_index, BOOL imported_reader, DMIPCInterface* notifier) = 0;
  virtual void Close() = 0;
};
