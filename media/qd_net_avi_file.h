// QdNetAviFile: one recorded video file opened for playback, locally or for a
// remote client: format, frame count and rate, the recording's time range,
// frame data, times and GPS texts, key-frame questions, the frame of a time,
// and the repair of a damaged recording before it is read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "core/u32_list.h"
#include "media/media_span.h"
#include "media/riff_format.h"

class QD_AviFile;
class CQenReadAVI;
class DMIPCInterface;

// Reader kinds.
enum AviReaderKind : u32 { kAviReaderNone = 0, kAviReaderOwn = 1, kAviReaderImported = 2 };

// The frame-time index holds at least this many entries.
inline constexpr i32 kAviMinTimeIndex = 20000;
// Buffers of the text reads: time texts, GPS texts.
inline constexpr i32 kAviTimeTextBuffer = 300;
inline constexpr i32 kAviGpsTextBuffer = 1024;
// A repair is refused for a file written to within this many seconds: it may
// still be recording.
inline constexpr i64 kAviRepairQuietSeconds = 10;

// Decides whether a damaged file at a Windows path may be repaired (the
// server confines repairs to the folders it serves). Empty = any path.
using AviRepairPolicy = std::function<bool(const char* windows_path)>;

// The repair notice: 1 before and 2 after a repair of `windows_path`. The host
// installs one to hear of repairs (the process has no window broadcast).
using AviRepairNotice = void (*)(u32 stage, const char* windows_path);
void SetAviRepairNotice(AviRepairNotice notice);

// Ownership: made with new by whoever opens a handle, deleted through MediaSpan
// by whoever closes it; the destructor closes. The notifier is not owned and
// must outlive the open file. One thread uses an object at a time.
class QdNetAviFile : public MediaSpan {
 public:
  QdNetAviFile();
  ~QdNetAviFile() override;

  virtual void OpenReader(const char* path, BOOL imported_reader);
  virtual BOOL Open(const char* path, BOOL build_index, BOOL imported_reader, DMIPCInterface* notifier);
  void Close() override;

  // Frame access; frame i is valid when open, i < frame count and, when the
  // counts differ, i < reader frame count (the extra last frame has a time only).
  virtual i32 GetFrameSize(i32 frame);
  virtual i32 ReadFrame(i32 frame, i32 buffer_size, void* buffer);
  virtual BOOL GetFrameTime(i32 frame, QD_Time* out);   // derived when not recorded
  virtual BOOL ReadFrameTime(i32 frame, QD_Time* out);  // recorded only
  virtual BOOL GetFrameTimeText(i32 frame, i32 buffer_size, char* buffer);
  virtual BOOL GetFrameTimeTextString(i32 frame, std::string* out);
  virtual BOOL GetFrameGpsText(i32 frame, i32 buffer_size, char* buffer);
  virtual BOOL GetFrameGpsTextString(i32 frame, std::string* out);
  virtual void GetKeyFrameList(std::vector<u32>* out);
  virtual void BuildKeyFrameList();
  virtual i32 FindPrevKeyFrame(i32 frame);
  virtual i32 FindNextKeyFrame(i32 frame);
  virtual i32 FindNearestKeyFrame(i32 frame);
  virtual i32 GetLastKeyFrame();
  virtual i32 GetMaxFramesPerSecond();
  virtual BOOL IsKeyFrame(i32 frame);
  virtual void CacheFrameTime(i32 frame, const QD_Time* time);
  // The frame recorded at `time`: the frame, -1 (times out of order), -2 (after
  // the last frame) or -3 (before the first). last < 0 = the last frame.
  virtual i32 FindFrameByTime(const QD_Time* time, BOOL nearest, i32 first, i32 last);
  virtual BOOL RepairFile(const std::string& path);
  virtual BOOL ParseFrameTimeText(BOOL first_frame, const std::string& text, QD_Time* out);
  // Bytes read (texts terminated when room remains), the size when buffer is
  // null, or -1.
  virtual i32 ReadStreamData(i32 kind, i32 frame, i32 buffer_size, void* buffer);
  virtual BOOL ReadTimeChunk();
  virtual BOOL ReadTimeZoneChunk();
  virtual BOOL IsOpen();
  virtual BOOL HasGpsStream();

  // Accessors.
  i32 frame_count() const { return frame_count_; }
  i32 reader_frame_count() const { return reader_frame_count_; }
  u32 frame_rate() const { return frame_rate_; }
  u32 reader_kind() const { return reader_kind_; }
  const riff::BitmapInfoHeader& video_format() const { return format_; }
  const QD_Time& start() const { return start_; }
  const QD_Time& end() const { return end_; }
  u32 zone_value1() const { return zone_value1_; }
  u32 zone_value2() const { return zone_value2_; }
  i32 width() const { return open_ ? format_.width : 0; }
  i32 height() const { return open_ ? format_.height : 0; }
  u32 compression() const { return open_ ? format_.compression : 0; }
  const std::string& path() const { return path_; }

  // Repairs of damaged files only where the policy allows (default: anywhere).
  void SetRepairPolicy(AviRepairPolicy policy) { repair_policy_ = std::move(policy); }

 private:
  bool ValidFrame(i32 frame) const;
  bool OpenImported(const char* path);
  // Key frames of the reader module's file, ascending.
  void ImportedKeyFrames(std::vector<u32>* out);
  void Notice(BOOL reading);
  i32 FindFrameByTimeIn(const QD_Time& t, BOOL nearest, i32 first, i32 last, int depth);

  QD_Time start_, end_;
  BOOL open_ = FALSE;
  u32 reader_kind_ = kAviReaderNone;
  u32 frame_rate_ = 30;
  i32 reader_frame_count_ = 0;
  i32 frame_count_ = 0;
  u32 zone_value1_ = 0, zone_value2_ = 0;
  DMIPCInterface* notifier_ = nullptr;
  std::unique_ptr<QD_AviFile> reader_;  // the own reader (kind 1)
  CQenReadAVI* imported_ = nullptr;      // the reader module's (kind 2), released by Close
  std::vector<QD_Time> time_index_;      // empty: no index
  std::vector<std::string> gps_cache_;   // same length as the index
  std::string drive_;
  std::string path_;
  QD_Time base_date_;
  riff::BitmapInfoHeader format_{};
  U32List key_frames_;
  AviRepairPolicy repair_policy_;
};

// The watermark check of recorded files (the watermark module). 1 only when
// the file carries a mark and the mark verifies; never 1 for a file that was
// not verified.
BOOL WatermarkCheckFile(const char* path, u32 value);
BOOL WatermarkReadVersion(const char* path, u32* word1, u32* word2);
