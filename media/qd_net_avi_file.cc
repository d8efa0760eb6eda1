// QdNetAviFile: opening, frame data and times, the time texts and the time range
// of a recorded video file (key frames, searches and the repair are in
// qd_net_avi_search.cc).
#include "media/qd_net_avi_file.h"

#include <algorithm>
#include <cstring>

#include "core/dmipc_interface.h"
#include "companions/QenEditAVIDllV2/QenEditAVIDllV2.h"
#include "media/qd_avi_file.h"

namespace {

constexpr u32 kOwnOpenFlags = 0x4020;  // read, deny write

// Decimal number of text[begin, end); false when empty or not all digits.
bool ParseNumber(const std::string& text, size_t begin, size_t end, u16* out) {
  // At most five digits are taken, so the u32 sum stays at or below 99999 and cannot overflow; the
  // check against 0xFFFF then refuses 65536 to 99999. On a false return *out keeps its old value.
  if (begin >= end || end > text.size() || end - begin > 5) return false;
  u32 value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<u32>(text[i] - '0');
  }
  if (value > 0xFFFF) return false;
  *out = static_cast<u16>(value);
  return true;
}

}  // namespace

QdNetAviFile::QdNetAviFile() = default;

QdNetAviFile::~QdNetAviFile() { Close(); }

// Callers pair the calls, TRUE before touching the file and FALSE after. With no notifier or an
// empty path nothing is sent.
void QdNetAviFile::Notice(BOOL reading) {
  if (notifier_ != nullptr && !drive_.empty()) notifier_->NotifyDriveAccess(drive_.c_str(), reading);
}

bool QdNetAviFile::ValidFrame(i32 frame) const {
  if (!open_ || frame < 0 || frame >= frame_count_) return false;
  return frame_count_ == reader_frame_count_ || frame < reader_frame_count_;
}

// Success is reported through open_ alone, which Open tests afterwards. The members are set only
// once a reader has opened the file, so a failed attempt leaves no reader behind, though format_
// may have been written to.
void QdNetAviFile::OpenReader(const char* path, BOOL imported_reader) {
  if (path == nullptr) return;
  if (imported_reader) {
    OpenImported(path);
    return;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reader = std::make_unique<QD_AviFile>();
    if (!reader->IsReady()) return;
    const i32 result = reader->Open(path, &format_, kOwnOpenFlags);
    if (result == kAviOpenGood) {
      open_ = TRUE;
      reader_kind_ = kAviReaderOwn;
      frame_rate_ = static_cast<u32>(reader->GetFrameRate());
      reader_frame_count_ = frame_count_ = reader->GetFrameCount();
      reader_ = std::move(reader);
      return;
    }
    // A damaged file is repaired once and opened once more; a second damaged
    // verdict ends the open.
    if (result != kAviOpenDamaged || attempt > 0) return;
    // The reader is destroyed before the repair so that it no longer holds the file RepairFile has
    // to work on; the second pass makes a new one.
    reader.reset();
    if (!RepairFile(path)) return;
  }
}

// On success imported_ takes over the reader and Close releases it; on a failure at any step the
// reader is released here. A rate of 30 stands in unless the module writes another.
bool QdNetAviFile::OpenImported(const char* path) {
  CQenReadAVI* reader = QenReadAVI_Create();
  if (reader == nullptr) return false;
  u32 rate = 30;
  i32 count = -1;
  if (reader->IsReady() != 0 && reader->Open(path, &format_, &rate) > 0 && reader->GetFrameCount(&count) != -1) {
    open_ = TRUE;
    reader_kind_ = kAviReaderImported;
    frame_rate_ = rate;
    reader_frame_count_ = frame_count_ = count;
    imported_ = reader;
    return true;
  }
  QenReadAVI_Release(reader);
  return false;
}

// The list is sized for one entry per frame, the most there can be, then cut to the number the
// module delivered. A result of zero or less gives an empty list, and a count above frame_count_
// is capped so the resize never adds made-up entries.
void QdNetAviFile::ImportedKeyFrames(std::vector<u32>* out) {
  out->clear();
  if (imported_ == nullptr || frame_count_ <= 0) return;
  out->resize(static_cast<size_t>(frame_count_));
  i32 count = frame_count_;
  Notice(TRUE);
  const i32 n = imported_->GetKeyFrames(&count, out->data());
  Notice(FALSE);
  out->resize(n > 0 ? static_cast<size_t>(std::min(n, frame_count_)) : 0);
}

BOOL QdNetAviFile::Open(const char* path, BOOL build_index, BOOL imported_reader, DMIPCInterface* notifier) {
  Close();
  if (path == nullptr) return FALSE;
  // These are set after Close, which clears the notifier and the drive, and before OpenReader,
  // whose notice needs both.
  notifier_ = notifier;
  path_ = path;
  drive_ = path_.empty() ? std::string() : path_.substr(0, 1);
  Notice(TRUE);
  OpenReader(path, imported_reader);
  Notice(FALSE);
  if (!open_) {
    Close();
    return FALSE;
  }
  if (format_.size_image == 0) {
    // A missing image size is taken as three bytes per pixel without row padding: 640 x 480 gives
    // 921600.
    format_.size_image = static_cast<u32>(format_.width) * static_cast<u32>(format_.height) * 3;
  }
  // The time range.
  if (ReadTimeZoneChunk() || ReadTimeChunk()) {
    // base_date_ must be set before the frame time is read below, because the texts of frames
    // after the first hold no date and ParseFrameTimeText takes it from here.
    base_date_.Clear();
    base_date_.CopyDatePart(start_);
    if (start_ == end_) {
      ++frame_count_;
      end_.AddMilliseconds(33);
    } else {
      // When the last frame starts before the recorded end, one extra frame is counted to stand
      // for that end. With 100 frames, the last at 10:00:09.967 and an end of 10:00:10.000,
      // frame_count_ becomes 101 while reader_frame_count_ stays 100, and frame 100 has the time
      // end_ but no data.
      QD_Time last;
      if (ReadFrameTime(frame_count_ - 1, &last) && !last.IsZero() && last < end_) ++frame_count_;
    }
  } else {
    // Without a time chunk, which is also the case for the imported reader, the range comes from
    // the frame texts: frame 0 gives the date and start.
    QD_Time first;
    ReadFrameTime(0, &first);
    base_date_ = first;
    start_ = first;
    start_.SetMilliseconds(0);
    if (frame_count_ == 1) {
      frame_count_ = 2;
      end_ = start_;
      end_.AddMilliseconds(33);
    } else {
      end_.Clear();
      // Walks back from the last frame because a frame may have no text or an unreadable one,
      // which reads as a zero time. If no frame has a usable time, end_ stays zero.
      for (i32 frame = frame_count_ - 1; frame >= 0; --frame) {
        QD_Time t;
        if (ReadFrameTime(frame, &t) && !t.IsZero()) {
          end_ = t;
          break;
        }
      }
    }
  }
  if (build_index) {
    // The index is built after the range, since the steps above can still raise frame_count_. A
    // zero time or an empty string in an entry means not known yet; the two ends are filled in
    // from the range.
    const i32 n = std::max(frame_count_, kAviMinTimeIndex);
    time_index_.assign(static_cast<size_t>(n), QD_Time());
    gps_cache_.assign(static_cast<size_t>(n), std::string());
    time_index_[0] = start_;
    if (frame_count_ > 0) time_index_[static_cast<size_t>(frame_count_ - 1)] = end_;
    BuildKeyFrameList();
  }
  return open_;
}

// Can be called on an object that is not open; Open relies on this to start from a clean state and
// to undo a failed open. path_ and the repair policy are kept, so a policy set before Open still
// applies during it.
void QdNetAviFile::Close() {
  start_.Clear();
  end_.Clear();
  if (reader_ != nullptr) {
    if (reader_->IsOpen()) reader_->Close();
    reader_->OnClosed();
    reader_.reset();
  }
  if (imported_ != nullptr) {
    if (imported_->IsOpen()) imported_->Close();
    imported_->ReleaseFile();
    QenReadAVI_Release(imported_);
    imported_ = nullptr;
  }
  open_ = FALSE;
  reader_kind_ = kAviReaderNone;
  frame_rate_ = 30;
  reader_frame_count_ = frame_count_ = 0;
  zone_value1_ = zone_value2_ = 0;
  notifier_ = nullptr;
  time_index_.clear();
  time_index_.shrink_to_fit();
  gps_cache_.clear();
  gps_cache_.shrink_to_fit();
  format_ = riff::BitmapInfoHeader{};
  drive_.clear();
  base_date_.Clear();
  key_frames_.Clear();
}

BOOL QdNetAviFile::IsOpen() {
  if (!open_) return FALSE;
  if (reader_ != nullptr) return reader_->IsOpen();
  return imported_ != nullptr && imported_->IsOpen();
}

BOOL QdNetAviFile::HasGpsStream() {
  if (!open_) return FALSE;
  if (reader_ != nullptr) return reader_->gps_text_stream() >= 0;
  return imported_ != nullptr && imported_->HasGpsStream();
}

// The frame number is not checked here, so callers test it first. A null buffer asks for the size
// only.
i32 QdNetAviFile::ReadStreamData(i32 kind, i32 frame, i32 buffer_size, void* buffer) {
  if (!open_ || (reader_ == nullptr && imported_ == nullptr)) return -1;
  if (buffer != nullptr && buffer_size < 1) return -1;
  // Texts keep room for their terminator.
  const bool text = kind == kAviStreamTimeText || kind == kAviStreamGpsText;
  // One byte is held back for a text, so a 300-byte buffer offers the reader 299 and the
  // terminator below still fits.
  const i32 room = buffer != nullptr && text ? buffer_size - 1 : buffer_size;
  Notice(TRUE);
  i32 result = -1;
  if (reader_ != nullptr) {
    result = reader_->ReadStreamData(kind, frame, room, buffer);
  } else {
    // The imported reader takes the room through n and hands the byte count back in it; its return
    // value only tells failure.
    i32 n = buffer != nullptr && room >= 1 ? room : 0;
    result = imported_->ReadStreamData(kind, frame, &n, buffer) == -1 ? -1 : n;
  }
  Notice(FALSE);
  // This applies to video data too: a 500-byte frame read into a 1000-byte buffer has byte 500 set
  // to zero.
  if (buffer != nullptr && result >= 0 && result < buffer_size) static_cast<char*>(buffer)[result] = '\0';
  return result;
}

i32 QdNetAviFile::GetFrameSize(i32 frame) {
  if (!open_ || frame < 0 || frame >= frame_count_) return -1;
  if (frame >= reader_frame_count_) return 0;  // the extra last frame
  return ReadStreamData(kAviStreamVideo, frame, 0, nullptr);
}

i32 QdNetAviFile::ReadFrame(i32 frame, i32 buffer_size, void* buffer) {
  if (!open_ || frame < 0 || frame >= frame_count_) return -1;
  if (frame >= reader_frame_count_) return 0;
  if (buffer == nullptr) return -1;
  return ReadStreamData(kAviStreamVideo, frame, buffer_size, buffer);
}

// Frame 0 carries its date and whole seconds, as in "x-23:59:58(2024/3/9)". Later frames look like
// "x-00:00:01.033" or, without milliseconds, "x-00:00:01(", and take the date from base_date_.
// Hours start after the first dash, so a dash earlier in the text makes the parse fail. *out is
// written only on success.
BOOL QdNetAviFile::ParseFrameTimeText(BOOL first_frame, const std::string& text, QD_Time* out) {
  if (out == nullptr) return FALSE;
  QD_Time t;
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return FALSE;
  const size_t colon1 = text.find(':', dash + 1);
  if (colon1 == std::string::npos) return FALSE;
  const size_t colon2 = text.find(':', colon1 + 1);
  if (colon2 == std::string::npos) return FALSE;
  u16 hour = 0, minute = 0, second = 0, ms = 0;
  if (!ParseNumber(text, dash + 1, colon1, &hour) || !ParseNumber(text, colon1 + 1, colon2, &minute)) return FALSE;
  if (first_frame) {
    const size_t open = text.find('(');
    if (open == std::string::npos) return FALSE;
    const size_t slash1 = text.find('/', open + 1);
    if (slash1 == std::string::npos) return FALSE;
    const size_t slash2 = text.find('/', slash1 + 1);
    if (slash2 == std::string::npos) return FALSE;
    const size_t close = text.find(')', slash2 + 1);
    if (close == std::string::npos) return FALSE;
    u16 year = 0, month = 0, day = 0;
    if (!ParseNumber(text, open + 1, slash1, &year) || !ParseNumber(text, slash1 + 1, slash2, &month) ||
        !ParseNumber(text, slash2 + 1, close, &day))
      return FALSE;
    const size_t paren = text.find('(', colon2 + 1);
    if (paren == std::string::npos || !ParseNumber(text, colon2 + 1, paren, &second)) return FALSE;
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
  } else {
    t.CopyDatePart(base_date_);
    const size_t dot = text.find('.', colon2 + 1);
    if (dot != std::string::npos) {
      size_t end = dot + 1;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (!ParseNumber(text, colon2 + 1, dot, &second) || !ParseNumber(text, dot + 1, end, &ms)) return FALSE;
    } else {
      const size_t paren = text.find('(', colon2 + 1);
      if (paren == std::string::npos || !ParseNumber(text, colon2 + 1, paren, &second)) return FALSE;
    }
  }
  t.SetTimePart(hour, minute, second, ms);
  // Only hours are compared: with a start at 23:59:58, a text of 00:00:01 has hour 0 < 23 and
  // moves to the day after base_date_.
  if (!first_frame && !start_.IsZero() && hour < start_.GetHour()) t.AddDays(1);  // past midnight
  *out = t;
  return TRUE;
}

// Looks at the extra last frame first, then the index, then the file. FALSE means a bad argument
// or no text; TRUE can still come with a zero time, so callers that need a real one test IsZero.
BOOL QdNetAviFile::ReadFrameTime(i32 frame, QD_Time* out) {
  if (out == nullptr || !open_ || frame < 0 || frame >= frame_count_) return FALSE;
  if (frame_count_ != reader_frame_count_ && frame >= reader_frame_count_) {
    *out = end_;
    return TRUE;
  }
  const size_t index = static_cast<size_t>(frame);
  if (index < time_index_.size() && !time_index_[index].IsZero()) {
    *out = time_index_[index];
    return TRUE;
  }
  char text[kAviTimeTextBuffer];
  const i32 n = ReadStreamData(kAviStreamTimeText, frame, sizeof text, text);
  if (n <= 0) return FALSE;
  QD_Time parsed;
  if (text[0] == '\0' || !ParseFrameTimeText(frame == 0, text, &parsed)) {
    out->Clear();  // a text that says nothing readable: a zero time, still an answer
    return TRUE;
  }
  *out = parsed;
  // Only a parsed time is stored, so an unreadable text is read again at the next call.
  if (index < time_index_.size() && time_index_[index].IsZero()) time_index_[index] = parsed;
  return TRUE;
}

// Falls back in steps when no time is recorded: the start for frame 0, the end for the last frame,
// otherwise a time counted forward from the nearest earlier frame that ReadFrameTime answers.
BOOL QdNetAviFile::GetFrameTime(i32 frame, QD_Time* out) {
  if (out == nullptr) return FALSE;
  if (ReadFrameTime(frame, out)) return TRUE;
  if (!open_ || frame < 0 || frame >= frame_count_) {
    out->Clear();
    return FALSE;
  }
  if (frame == 0) {
    *out = start_;
    return start_.IsZero() ? FALSE : TRUE;
  }
  if (frame == frame_count_ - 1 && !end_.IsZero()) {
    *out = end_;
    return TRUE;
  }
  i32 j = frame - 1;
  QD_Time t;
  while (j >= 0 && !ReadFrameTime(j, &t)) --j;
  if (j < 0) {
    out->Clear();
    return FALSE;
  }
  // Steps of 33 and 34 ms alternate to come near 30 frames a second in whole milliseconds. From
  // frame 10, frame 13 gets 33 + 34 + 33 = 100 ms. The frames passed on the way are stored too
  // when there is an index.
  for (i32 step = 1, k = j + 1; k <= frame; ++k, ++step) {
    t.AddMilliseconds(step % 2 == 1 ? 33 : 34);
    if (static_cast<size_t>(k) < time_index_.size()) time_index_[static_cast<size_t>(k)] = t;
  }
  *out = t;
  return TRUE;
}

// The extra last frame fails ValidFrame, as it has no text. The text just read also fills an empty
// index entry, which saves ReadFrameTime a second read.
BOOL QdNetAviFile::GetFrameTimeText(i32 frame, i32 buffer_size, char* buffer) {
  if (!ValidFrame(frame) || buffer == nullptr || buffer_size < 1) return FALSE;
  const i32 n = ReadStreamData(kAviStreamTimeText, frame, buffer_size, buffer);
  if (n <= 0) return FALSE;
  buffer[std::min(n, buffer_size - 1)] = '\0';
  const size_t index = static_cast<size_t>(frame);
  if (buffer[0] != '\0' && index < time_index_.size() && time_index_[index].IsZero()) {
    QD_Time parsed;
    if (ParseFrameTimeText(frame == 0, buffer, &parsed)) time_index_[index] = parsed;
  }
  return TRUE;
}

BOOL QdNetAviFile::GetFrameTimeTextString(i32 frame, std::string* out) {
  char text[kAviTimeTextBuffer];
  if (out == nullptr || !GetFrameTimeText(frame, sizeof text, text)) return FALSE;
  *out = text;
  return TRUE;
}

BOOL QdNetAviFile::GetFrameGpsText(i32 frame, i32 buffer_size, char* buffer) {
  if (!ValidFrame(frame) || buffer == nullptr || buffer_size < 1) return FALSE;
  const size_t index = static_cast<size_t>(frame);
  if (index < gps_cache_.size() && !gps_cache_[index].empty()) {
    const std::string& cached = gps_cache_[index];
    // A cached text is not cut to fit: 100 characters need a buffer of at least 101 bytes.
    if (cached == "NULL" || cached.size() >= static_cast<size_t>(buffer_size)) return FALSE;
    std::memcpy(buffer, cached.c_str(), cached.size() + 1);
    return TRUE;
  }
  // Frame 0 may borrow the first GPS text found in the opening frames, up to 60 of them and less
  // than 3 seconds from the start; other frames look only at themselves. At 100 ms a frame, frame
  // 30 is 3000 ms in and ends the search, so frames 0 to 29 are read.
  const i32 limit = frame == 0 ? std::min(frame_count_, 60) : frame + 1;
  for (i32 f = frame; f < limit && f < reader_frame_count_; ++f) {
    if (f > frame) {
      QD_Time t;
      if (GetFrameTime(f, &t) && t.DiffMs(start_) > 2999) break;
    }
    const i32 n = ReadStreamData(kAviStreamGpsText, f, buffer_size, buffer);
    if (n > 0) {
      buffer[std::min(n, buffer_size - 1)] = '\0';
      // Stored under the frame asked for, not the frame the text came from, so the search for
      // frame 0 is not repeated.
      if (index < gps_cache_.size()) gps_cache_[index] = buffer;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL QdNetAviFile::GetFrameGpsTextString(i32 frame, std::string* out) {
  std::vector<char> text(kAviGpsTextBuffer);
  if (out == nullptr || !GetFrameGpsText(frame, kAviGpsTextBuffer, text.data())) return FALSE;
  *out = text.data();
  return TRUE;
}

// Writes straight into the object's range: a call on an open file replaces start_ and end_, and a
// failure clears them, as it must with the imported reader. Open tries this chunk first and
// ReadTimeChunk only if it fails, which leaves the zone values zero in that case.
BOOL QdNetAviFile::ReadTimeZoneChunk() {
  if (open_ && reader_ != nullptr && reader_->ReadTimeZoneChunk(&start_, &end_, &zone_value1_, &zone_value2_)) return TRUE;
  start_.Clear();
  end_.Clear();
  zone_value1_ = zone_value2_ = 0;
  return FALSE;
}

BOOL QdNetAviFile::ReadTimeChunk() {
  if (open_ && reader_ != nullptr && reader_->ReadTimeChunk(&start_, &end_)) return TRUE;
  start_.Clear();
  end_.Clear();
  zone_value1_ = zone_value2_ = 0;
  return FALSE;
}

void QdNetAviFile::CacheFrameTime(i32 frame, const QD_Time* time) {
  if (time == nullptr || frame < 0 || frame >= frame_count_) return;
  const size_t index = static_cast<size_t>(frame);
  // The first known time wins; a filled entry is not replaced, and without an index the call does
  // nothing.
  if (index < time_index_.size() && time_index_[index].IsZero()) time_index_[index] = *time;
}
