// MediaSpan: the common base of the recorded media objects (the AVI and WAV
// file objects). Every path that closes a media handle deletes the object
// through this base.
#pragma once

class MediaSpan {
 public:
  MediaSpan() = default;
  virtual ~MediaSpan() = default;
  MediaSpan(const MediaSpan&) = delete;
  MediaSpan& operator=(const MediaSpan&) = delete;

  // Closes whatever the object has open; it may be opened again afterwards.
  virtual void Close() = 0;
};
