// QenEditAVIDllV2.so: the AVI reader module. A reader object opens one recorded
// AVI file and gives its format, frame count, key frames and the data of each
// frame's streams (0 video, 1 time text, 2 GPS text); it also tells which media
// file a channel is recording now.
#pragma once

#include "core/qd_types.h"
#include "media/riff_format.h"

#if defined(__GNUC__)
#define QENREADAVI_API __attribute__((visibility("default")))
#else
#define QENREADAVI_API
#endif

// Made by QenReadAVI_Create, released by QenReadAVI_Release; one thread at a time.
class CQenReadAVI {
 public:
  virtual ~CQenReadAVI() = default;
  // Non-zero when the reader can be used.
  virtual u8 IsReady() = 0;
  // Releases what the open file held.
  virtual void ReleaseFile() = 0;
  // Opens a Windows-form path: 1 on success (the video format and the frame
  // rate filled in), 0 otherwise. A damaged file does not open.
  virtual i32 Open(const char* path, riff::BitmapInfoHeader* format, u32* frame_rate) = 0;
  virtual void Close() = 0;
  // *count in: the capacity of frames; out: the key frames written (ascending).
  virtual i32 GetKeyFrames(i32* count, u32* frames) = 0;
  // *count := the frame count; -1 when no file is open.
  virtual i32 GetFrameCount(i32* count) = 0;
  // *size in: the buffer size; out: the bytes of the stream data (read when a
  // buffer is given and it fits). -1 on failure.
  virtual i32 ReadStreamData(i32 kind, i32 frame, i32* size, void* buffer) = 0;
  // What the original read from the object's words: a file is open; it has a GPS stream.
  virtual BOOL IsOpen() = 0;
  virtual BOOL HasGpsStream() = 0;
  // The media file channel `channel_index` (0-based) is recording now: the
  // newest ".avi" below "<root>\CAMnn\" (nn = index + 1) that another process
  // holds open for writing; `buffer` holds kMaxPath characters. False when none.
  virtual BOOL GetChannelFile(u32 channel_index, char* buffer) = 0;
};

extern "C" {
QENREADAVI_API CQenReadAVI* QenReadAVI_Create();
QENREADAVI_API void QenReadAVI_Release(CQenReadAVI* reader);
// The recording folder channels are found in (Windows form); default: the
// Windows folder of the process.
QENREADAVI_API void QenReadAVI_SetRecordingRoot(const char* windows_folder);
}
