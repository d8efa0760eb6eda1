// QD_AviFile: the system's own reader of the recorder's AVI layout (2048-byte
// header area, movi, idx1, then TIME and QDTZ), with its per-frame table, its
// verdict good / unreadable / damaged, and RepairAviFile, which rebuilds a damaged
// recording beside the original and puts it in place only once it reads as good.
#pragma once

#include <string>
#include <vector>

#include "core/qd_critical_section.h"
#include "core/qd_file.h"
#include "core/qd_time.h"
#include "core/qd_types.h"
#include "media/riff_format.h"

// The kind argument of QD_AviFile::ReadStreamData.
enum AviStreamKind : i32 { kAviStreamVideo = 0, kAviStreamTimeText = 1, kAviStreamGpsText = 2 };

// QD_AviFile::Open results.
inline constexpr i32 kAviOpenFailed = 0;   // unreadable
inline constexpr i32 kAviOpenGood = 1;
inline constexpr i32 kAviOpenDamaged = 2;  // repair, then open again

// One frame: the three chunks of a frame are matched by their order in the index.
// Offsets are index offsets (the data lies at offset + 2052).
struct AviFrameIndexEntry {
  u32 key;  // 1 when the frame's video chunk id ends in "db"
  u32 gps_size;
  u32 time_size;
  u32 video_size;
  u32 gps_offset;
  u32 time_offset;
  u32 video_offset;
};
static_assert(sizeof(AviFrameIndexEntry) == 28);

// What an open skipped or found wrong; all zero for a good file.
struct AviDamageReport {
  u32 index_entries = 0;           // entries read from idx1
  u32 entries_outside_file = 0;    // an entry whose data lies past the end of the file ends the walk
  u32 entries_of_no_stream = 0;    // an entry of no known stream ends the walk (1 at most)
  u32 frames_without_entry = 0;    // stream header frames the index does not hold
};

// Owned by whoever made it (plain new/delete or a member); closed by the
// destructor. One thread opens, closes and builds the index; ReadStreamData may be
// called from several threads while the file is open: its seek and read run under
// the object's own critical section (the QD_CriticalSection base).
class QD_AviFile : public QD_File, public QD_CriticalSection {
 public:
  QD_AviFile();
  ~QD_AviFile() override;
  QD_AviFile(const QD_AviFile&) = delete;
  QD_AviFile& operator=(const QD_AviFile&) = delete;

  void Close() override;

  // Opens and parses: kAviOpenFailed, kAviOpenGood or kAviOpenDamaged. |format|
  // (may be null) gets the video stream's BITMAPINFOHEADER. The flags go to
  // QD_File::SafeOpen unchanged. A result other than good leaves the file closed.
  virtual i32 Open(const char* path, riff::BitmapInfoHeader* format, u32 open_flags);
  // The number of key frames; the first |capacity| frame numbers, ascending, into
  // |frames| when it is given.
  virtual i32 GetKeyFrames(i32 capacity, u32* frames);
  // Bytes read, the data size when |buffer| is null, 0 for an empty chunk, or -1.
  virtual i32 ReadStreamData(i32 kind, i32 frame, i32 buffer_size, void* buffer);
  virtual BOOL ReadTimeZoneChunk(QD_Time* start, QD_Time* end, u32* zone_value1, u32* zone_value2);
  virtual BOOL ReadTimeChunk(QD_Time* start, QD_Time* end);
  virtual i32 FindPrevKeyFrame(i32 frame);
  virtual i32 FindNextKeyFrame(i32 frame);
  virtual i32 FindNearestKeyFrame(i32 frame);
  virtual i32 GetLastKeyFrame(i32 fallback);
  virtual i32 IsKeyFrame(i32 frame);
  virtual BOOL BuildIndex();
  virtual BOOL IsReady() { return TRUE; }
  virtual void OnClosed() {}
  virtual i32 GetFrameCount();
  // 25, 30 or 60; 30 when closed or when the video header's scale is 0.
  virtual i32 GetFrameRate();

  i32 video_stream() const { return video_stream_; }
  i32 time_text_stream() const { return time_stream_; }
  i32 gps_text_stream() const { return gps_stream_; }
  const riff::AviStreamHeader& video_header() const { return video_header_; }
  const riff::AviMainHeader& main_header() const { return main_header_; }
  const AviDamageReport& damage() const { return damage_; }

 private:
  void Reset();
  bool ReadBytes(u64 offset, void* buffer, u32 count);
  // Seeks behind the index and finds chunk |id|; its size in *size.
  bool FindTrailingChunk(u32 id, u32* size, u64* data_offset);
  bool InFrames(i32 frame) const { return frames_ != nullptr && frame >= 0 && frame < frame_count_; }

  i32 video_stream_ = -1;
  i32 time_stream_ = -1;
  i32 gps_stream_ = -1;
  u32 movi_size_ = 0;
  u32 index_size_ = 0;
  i32 frame_count_ = 0;
  std::vector<AviFrameIndexEntry> table_;
  AviFrameIndexEntry* frames_ = nullptr;  // table_.data() while open
  riff::AviStreamHeader video_header_{};
  riff::AviMainHeader main_header_{};
  AviDamageReport damage_;
  u64 file_length_ = 0;
  bool index_outside_ = false;
};

// The values patched into the recorder's header area.
struct RecorderAviHeaderParams {
  u32 width = 0;
  u32 height = 0;  // as the header shows it (already doubled when asked)
  u32 format_height = 0;  // biHeight; 0: the same as height
  u32 fourcc = riff::kRepairFourCC;
  u32 frames = 0;
  u32 frame_bytes = 0;  // suggested buffer sizes and biSizeImage
  u32 scale = 10;
  u32 rate = 300;
  u32 movi_size = 0;  // the u32 at 2040
  u32 riff_size = 0;
  bool time_texts = true;
  bool gps_texts = false;  // a third stream list "txts" "GPS." after the time-text stream
};
// The 2048-byte header area of the template: "RIFF" "AVI ", hdrl with avih, a
// "vids" stream of |fourcc|, the "txts" "QLT." stream, optionally the GPS stream,
// JUNK filler, and the head of the movi list.
void BuildRecorderAviHeader(const RecorderAviHeaderParams& params, riff::RecorderAviHeader* out);

// Repairs a damaged recording at |path| (Windows form): walks the frame chunks
// from 2048, rebuilds the complete frames under a fresh header with a new index
// into a new temporary file beside the original, checks that it opens as good
// with every kept frame, and renames it over the original. 1 repaired, 0 not; on
// 0 the original is untouched and no temporary file remains. Refused: names not
// ending in ".avi", files another process holds open for writing, files shorter
// than 2052 bytes, width or height 0. |temporary_path| is accepted for the
// caller's interface and not used: the rebuild always goes to an unpredictable
// sibling of the original.
BOOL RepairAviFile(const char* path, u32 width, u32 height, u32 fourcc, bool doubled_height,
                   const char* temporary_path);

// Tests: makes the next repairs fail after writing this many frames of the
// rebuild (0 = no failure).
void SetAviRepairFaultForTesting(u32 fail_after_frames);
// Tests: called once the rebuilt file is checked, just before the recording is
// checked for a writer again and replaced (null = none).
void SetAviRepairBeforeReplaceForTesting(void (*hook)());
