// QdNetAviFile: key frames, the frame of a wall-clock time, the largest frame
// rate and the repair of a damaged recording.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "core/ascii_text.h"
#include "core/qd_mutex.h"
#include "media/codec_type.h"
#include "media/qd_avi_file.h"
#include "media/qd_net_avi_file.h"
#include "platform/file_attributes.h"
#include "platform/file_delete.h"
#include "platform/native_file.h"

namespace {

std::atomic<AviRepairNotice> g_repair_notice{nullptr};

void PostRepairNotice(u32 stage, const std::string& path) {
  if (AviRepairNotice notice = g_repair_notice.load()) notice(stage, path.c_str());
}

constexpr u32 kAttributeRepaired = 0x800;

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The path with its final extension (after the last dot of the last
// component) replaced; empty when the name has no ".avi" extension.
std::string WithExtension(const std::string& path, const char* extension) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  if (!EqualsNoCase(std::string_view(path).substr(dot), ".avi")) return {};
  return path.substr(0, dot) + extension;
}

}  // namespace

void SetAviRepairNotice(AviRepairNotice notice) { g_repair_notice.store(notice); }

void QdNetAviFile::BuildKeyFrameList() {
  key_frames_.Clear();
  if (!open_ || (reader_ == nullptr && imported_ == nullptr)) return;
  const CodecType type = CodecTypeFromFourCC(format_.compression);
  if (type == kCodecNone) return;
  if (type == 2 || type == 12) {
    key_frames_.Reserve(static_cast<size_t>(reader_frame_count_));
    for (i32 i = 0; i < reader_frame_count_; ++i) key_frames_.Add(static_cast<u32>(i));
    return;
  }
  std::vector<u32> frames;
  if (reader_ == nullptr) {
    ImportedKeyFrames(&frames);
  } else {
    const i32 capacity = frame_count_;
    frames.resize(static_cast<size_t>(std::max(capacity, 0)));
    Notice(TRUE);
    const i32 n = capacity > 0 ? reader_->GetKeyFrames(capacity, frames.data()) : 0;
    Notice(FALSE);
    frames.resize(static_cast<size_t>(std::clamp(n, 0, std::max(capacity, 0))));
  }
  for (u32 frame : frames) key_frames_.Add(frame);
}

void QdNetAviFile::GetKeyFrameList(std::vector<u32>* out) {
  if (out == nullptr) return;
  out->clear();
  if (key_frames_.IsEmpty()) BuildKeyFrameList();
  *out = key_frames_.Values();
}

i32 QdNetAviFile::FindPrevKeyFrame(i32 frame) {
  if (!open_) return -1;
  if (key_frames_.IsEmpty() && reader_ != nullptr) return reader_->FindPrevKeyFrame(frame);
  if (key_frames_.IsEmpty()) BuildKeyFrameList();  // the reader module's file
  if (key_frames_.IsEmpty()) return -1;
  const u32 key = static_cast<u32>(frame);
  const int i = key_frames_.FindFloorIndex(&key);
  return i < 0 ? -1 : static_cast<i32>(key_frames_[i]);
}

i32 QdNetAviFile::FindNextKeyFrame(i32 frame) {
  if (!open_) return -1;
  if (key_frames_.IsEmpty() && reader_ != nullptr) return reader_->FindNextKeyFrame(frame);
  if (key_frames_.IsEmpty()) BuildKeyFrameList();  // the reader module's file
  if (key_frames_.IsEmpty()) return -1;
  const u32 key = static_cast<u32>(frame);
  const int i = key_frames_.FindCeilIndex(&key);
  return i < 0 ? -1 : static_cast<i32>(key_frames_[i]);
}

i32 QdNetAviFile::FindNearestKeyFrame(i32 frame) {
  if (!open_) return -1;
  if (key_frames_.IsEmpty() && reader_ != nullptr) return reader_->FindNearestKeyFrame(frame);
  if (key_frames_.IsEmpty()) BuildKeyFrameList();  // the reader module's file
  if (key_frames_.IsEmpty()) return -1;
  const i32 prev = FindPrevKeyFrame(frame);
  const i32 next = FindNextKeyFrame(frame);
  if (prev >= 0 && next >= 0) return i64{next} - frame < i64{frame} - prev ? next : prev;
  return prev >= 0 ? prev : next;
}

i32 QdNetAviFile::GetLastKeyFrame() {
  if (!open_) return -1;
  if (key_frames_.IsEmpty() && reader_ != nullptr) return reader_->GetLastKeyFrame(frame_count_);
  if (key_frames_.IsEmpty()) BuildKeyFrameList();  // the reader module's file
  if (key_frames_.IsEmpty()) return -1;
  return static_cast<i32>(key_frames_[key_frames_.GetSize() - 1]);
}

BOOL QdNetAviFile::IsKeyFrame(i32 frame) {
  if (!open_) return FALSE;
  if (key_frames_.IsEmpty() && reader_ != nullptr) return reader_->IsKeyFrame(frame) != 0;
  if (key_frames_.IsEmpty()) BuildKeyFrameList();  // the reader module's file
  if (key_frames_.IsEmpty()) return FALSE;
  return key_frames_.Contains(static_cast<u32>(frame));
}

i32 QdNetAviFile::GetMaxFramesPerSecond() {
  if (!open_) return 0;
  i32 best = 0, count = 0;
  QD_Time window;
  bool started = false;
  for (i32 frame = 0; frame < frame_count_; ++frame) {
    QD_Time t;
    GetFrameTime(frame, &t);
    if (!started) {
      window = t;
      count = 1;
      started = true;
    } else if (t.DiffMs(window) < 1000) {
      ++count;
    } else {
      best = std::max(best, count);
      window = t;
      count = 1;
    }
  }
  return best;
}

i32 QdNetAviFile::FindFrameByTime(const QD_Time* time, BOOL nearest, i32 first, i32 last) {
  if (time == nullptr || !open_ || frame_count_ <= 0) return -1;
  if (last < 0) last = frame_count_ - 1;
  first = std::max(first, 0);
  if (first > last) return -1;
  return FindFrameByTimeIn(*time, nearest, first, std::min(last, frame_count_ - 1), 0);
}

i32 QdNetAviFile::FindFrameByTimeIn(const QD_Time& t, BOOL nearest, i32 first, i32 last, int depth) {
  if (depth > 64 || first > last) return -1;  // a binary search needs at most 32 levels
  const i32 mid = static_cast<i32>((i64{first} + last) >> 1);
  QD_Time m;
  if (!ReadFrameTime(mid, &m)) return -1;
  if (m == t) return mid;
  if (m < t) {
    if (mid == frame_count_ - 1) return -2;
    QD_Time n;
    if (!ReadFrameTime(mid + 1, &n)) return -1;
    if (n == t) return mid + 1;
    if (n < t) return mid == last ? -2 : FindFrameByTimeIn(t, nearest, mid + 1, last, depth + 1);
    if (!nearest) return mid;
    const i64 to_next = n.DiffMs(t), to_mid = t.DiffMs(m);
    return to_next < 3000 && to_next < to_mid ? mid + 1 : mid;
  }
  if (mid == 0) return -3;
  QD_Time p;
  if (!ReadFrameTime(mid - 1, &p)) return -1;
  if (p == t) return mid - 1;
  if (p > t) return mid == first ? -3 : FindFrameByTimeIn(t, nearest, first, mid - 1, depth + 1);
  if (!nearest) return mid - 1;
  const i64 to_mid = m.DiffMs(t), to_prev = t.DiffMs(p);
  return to_mid < 3000 && to_mid < to_prev ? mid : mid - 1;
}

BOOL QdNetAviFile::RepairFile(const std::string& path) {
  PostRepairNotice(1, path);
  BOOL result = FALSE;
  const std::string lower = LowerAscii(path);  // for the mutex name only: I/O uses the path as given
  const std::string temporary = WithExtension(path, ".tmp");
  const std::string leftover = WithExtension(path, ".___");
  plat::FileStatus status;
  const bool refused =
      temporary.empty() || temporary == path || leftover == path ||
      (repair_policy_ && !repair_policy_(path.c_str())) || !plat::GetFileStatus(path, &status) ||
      plat::IsFileInUse(path) ||
      std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(status.mtime) <
          std::chrono::seconds(kAviRepairQuietSeconds);
  if (!refused) {
    QD_Mutex mutex(FALSE, ("MRepair-" + lower.substr(0, 1)).c_str());
    if (mutex.Lock()) {
      const u32 attributes = plat::GetFileAttributes(path);
      if (attributes == plat::kInvalidFileAttributes) {
        result = FALSE;
      } else if ((attributes & kAttributeRepaired) != 0) {
        result = TRUE;
      } else if ((attributes & plat::kFileAttributeReadOnly) == 0) {
        const u32 w = static_cast<u32>(format_.width), h = static_cast<u32>(format_.height);
        const bool doubled = (w == 640 && h == 240) || ((w == 704 || w == 720) && (h == 240 || h == 288));
        result = RepairAviFile(path.c_str(), w, h, format_.compression, doubled, temporary.c_str());
        if (result) plat::DeleteFile(leftover);
        // The original is untouched by a failed rebuild: marking it read-only
        // keeps it from being tried again.
        plat::SetFileAttributes(path, attributes | (result ? kAttributeRepaired : plat::kFileAttributeReadOnly));
      }
      mutex.Unlock();
    }
  }
  PostRepairNotice(2, path);
  return result;
}
