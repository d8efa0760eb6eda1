// EventItem2: the event states, the record mapping, path parsing, protection
// through the system attribute, the full-path rebuild and the duration rules.
#include "eventdb/event_item2.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "core/path_helpers.h"
#include "core/qd_file.h"
#include "core/qd_time.h"
#include "eventdb/time_chunk.h"
#include "platform/file_attributes.h"
#include "platform/logger.h"

namespace {

// A 17-digit stamp YYYYMMDDhhmmssmmm that names a real date and time.
bool ParseStamp(std::string_view text, QD_Time* out) {
  if (text.size() != kTimeNameChars) return false;
  *out = QD_Time();
  if constexpr (std::endian::native == std::endian::little) {
    // Eight characters at a time: YYYYMMDD, then hhmmssmm, then the last m.
    // A byte is a digit when neither byte + 0x46 nor byte - 0x30 has its top
    // bit set; a carry or borrow between bytes only comes from a byte that is
    // no digit, so the test is exact.
    constexpr u64 kZeros = 0x3030303030303030ull;
    constexpr u64 kAbove = 0x4646464646464646ull;
    constexpr u64 kTops = 0x8080808080808080ull;
    constexpr u64 kLow = 0x00FF00FF00FF00FFull;
    u64 a = 0, b = 0;
    std::memcpy(&a, text.data(), 8);
    std::memcpy(&b, text.data() + 8, 8);
    const u32 last = static_cast<u32>(static_cast<unsigned char>(text[16])) - '0';
    if ((((a + kAbove) | (a - kZeros) | (b + kAbove) | (b - kZeros)) & kTops) != 0 || last > 9) return false;
    a -= kZeros;
    b -= kZeros;
    // Pairs of digits into 16-bit lanes, the first character the tens.
    const u64 pa = (a & kLow) * 10 + ((a >> 8) & kLow);
    const u64 pb = (b & kLow) * 10 + ((b >> 8) & kLow);
    auto lane = [](u64 v, int k) { return static_cast<u16>((v >> (16 * k)) & 0xFFFF); };
    out->wYear = static_cast<u16>(lane(pa, 0) * 100 + lane(pa, 1));
    out->wMonth = lane(pa, 2);
    out->wDay = lane(pa, 3);
    out->wHour = lane(pb, 0);
    out->wMinute = lane(pb, 1);
    out->wSecond = lane(pb, 2);
    out->wMilliseconds = static_cast<u16>(lane(pb, 3) * 10 + last);
  } else {
    u32 digit[kTimeNameChars];
    u32 bad = 0;
    for (u32 i = 0; i < kTimeNameChars; ++i) {
      digit[i] = static_cast<u32>(static_cast<unsigned char>(text[i])) - '0';
      bad |= digit[i] > 9 ? 1u : 0u;
    }
    if (bad != 0) return false;
    auto two = [&](u32 i) { return static_cast<u16>(digit[i] * 10 + digit[i + 1]); };
    out->wYear = static_cast<u16>(digit[0] * 1000 + digit[1] * 100 + digit[2] * 10 + digit[3]);
    out->wMonth = two(4);
    out->wDay = two(6);
    out->wHour = two(8);
    out->wMinute = two(10);
    out->wSecond = two(12);
    out->wMilliseconds = static_cast<u16>(digit[14] * 100 + digit[15] * 10 + digit[16]);
  }
  // QD_Time::HasCalendarPosition, in line: a year of 100-9999, a day of the
  // month in the Gregorian calendar, a time of day (three digits of
  // milliseconds are always below 1000).
  static constexpr u8 kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const u32 y = out->wYear;
  const u32 m = out->wMonth;
  if (y < 100 || m < 1 || m > 12 || out->wDay < 1) return false;
  const bool leap = m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0);
  const u32 days = kDaysInMonth[m - 1] + (leap ? 1u : 0u);
  return out->wDay <= days && out->wHour <= 23 && out->wMinute <= 59 && out->wSecond <= 59;
}

// end - start in milliseconds of two valid times: the time of day alone when
// they share their date (what DiffMs gives then, without the calendar).
i64 SpanMs(const QD_Time& start, const QD_Time& end) {
  if (start.wYear != end.wYear || start.wMonth != end.wMonth || start.wDay != end.wDay) return end.DiffMs(start);
  auto ms_of_day = [](const QD_Time& t) {
    return ((i64{t.wHour} * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
  };
  return ms_of_day(end) - ms_of_day(start);
}

std::string StampOf(const QD_Time& t) {
  std::string text;
  t.FormatStamp(text);
  return text;
}

}  // namespace

namespace eventfs {

// The file-system calls of an item, all through QD_File and the path helpers.
bool ReadAttributes(const std::string& path, u32* attributes) {
  if (path.empty()) return false;
  u32 a = QD_File::GetFileAttribute(path.c_str());
  if (a == plat::kInvalidFileAttributes) return false;
  *attributes = a;
  return true;
}

bool WriteAttributes(const std::string& path, u32 attributes) {
  return !path.empty() && QD_File::SetFileAttribute(path.c_str(), attributes);
}

bool ReadAttributesAndSize(const std::string& path, u32* attributes, u64* size) {
  plat::FileAttributeData data;
  if (path.empty() || !QD_File::GetFileAttributeEx(path.c_str(), &data)) return false;
  if (data.attributes & plat::kFileAttributeDirectory) return false;
  *attributes = data.attributes;
  *size = data.size;
  return true;
}

bool Exists(const std::string& path) { return !path.empty() && ::PathExists(path); }

bool MapToHost(const std::string& host, const std::string& path, std::string* out) {
  return !path.empty() && BuildHostMediaPath(host, path, out);
}

bool LoadMediaTimes(EventItem2* item, BOOL trusted) { return timechunk::LoadMediaTimes(item, nullptr, trusted); }
bool ReadFrameCount(EventItem2* item) { return timechunk::ReadFrameCount(item); }

}  // namespace eventfs

namespace {

constexpr const char* kFolderNames[kFolderKindCount] = {"Event", "QDDST", "LEvent", "MEvent", "AEvent"};
constexpr const char* kExtensions[kMediaTypeCount] = {".Avi", ".Wav", ".M1v", ".Vid", ".UnK"};

// A text field of a record: up to its first NUL or the end of the field.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, FieldLength(field));
}

// Writes up to width bytes of text into a field that has no terminator; the
// rest of the field is zeroed.
void PutUnterminated(char* field, std::size_t width, std::string_view text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a record asks for its start and end from its own time fields: the
// times flag is set and both the milliseconds and the end stamp are present.
// The record constructor and FromRecord share this one rule.
bool RecordCarriesTimes(const RawEventRecord& record, std::string_view* ms, std::string_view* end) {
  if ((record.flags & kRecordFlagTimes) == 0) return false;
  *ms = FieldText(record.start_ms);
  *end = FieldText(record.end_stamp);
  return !ms->empty() && !end->empty();
}

}  // namespace

const char* EventFolderName(u32 folder_kind) { return kFolderNames[std::min(folder_kind, kFolderKindCount - 1)]; }
const char* MediaExtension(u32 media_type) { return kExtensions[std::min(media_type, kMediaTypeCount - 1)]; }

BOOL HasSystemAttribute(const std::string& path) {
  u32 attributes = 0;
  return eventfs::ReadAttributes(path, &attributes) && (attributes & kSystemAttribute) != 0;
}

EventItem2::EventItem2(const RawEventRecord& record) {
  state = record.state;
  media_type = record.media_type;
  folder_kind = record.folder_kind;
  media_size = record.media_size;
  flags = record.flags;
  time_name = FieldText(record.time_name);
  folder = FieldText(record.folder);
  if (record.flags & kRecordFlagTimeZone) {
    tz_value = record.tz_value;
    dst_correction = static_cast<i32>(record.dst_correction);
  }
  std::string_view ms;
  std::string_view end_text;
  if (RecordCarriesTimes(record, &ms, &end_text)) {
    start.assign(time_name, 0, 14).append(ms);
    end = end_text;
    UpdateDuration();
  } else {
    flags &= ~kItemFlagTimes;
  }
}

void EventItem2::Assign(const EventItem2* other) {
  if (other == nullptr || other == this) return;
  *this = *other;
}

void EventItem2::Clear() {
  // Field by field, so that the texts keep their storage and refilling one
  // item from record after record allocates nothing. A new field is reset here.
  host_mapping = 0;
  state = 0;
  media_type = 0;
  folder_kind = 0;
  codec_type = 0;
  flags = 0;
  media_size = 0;
  duration = 0;
  frame_count = 0;
  tz_value = 0;
  dst_correction = 0;
  fixed_path = false;
  link_token = 0;
  start.clear();
  end.clear();
  time_name.clear();
  folder.clear();
  host.clear();
  full_path.clear();
}

BOOL EventItem2::ToRecord(RawEventRecord* record, BOOL full) const {
  if (record == nullptr) return FALSE;
  if (full) {
    bool needs_slash = folder.empty() || folder.back() != '\\';
    if (time_name.size() > kTimeNameChars || folder.size() + (needs_slash ? 1 : 0) > kMaxFolderChars) {
      return FALSE;
    }
    std::memset(record, 0, sizeof(*record));
    record->state = static_cast<u8>(state);
    record->media_type = static_cast<u8>(media_type);
    record->folder_kind = static_cast<u8>(folder_kind);
    record->media_size = media_size;
    std::memcpy(record->time_name, time_name.data(), time_name.size());
    std::memcpy(record->folder, folder.data(), folder.size());
    if (needs_slash) record->folder[folder.size()] = '\\';
  } else {
    record->state = static_cast<u8>(state);
  }
  const u8 present = record->flags;
  if ((flags & kItemFlagComplete) && (full || !(present & kRecordFlagComplete))) {
    record->flags |= kRecordFlagComplete;
    record->media_size = media_size;
  }
  if ((tz_value != 0 || dst_correction != 0) && (full || !(present & kRecordFlagTimeZone))) {
    record->flags |= kRecordFlagTimeZone;
    record->tz_value = tz_value;
    record->dst_correction = static_cast<u32>(dst_correction);
  }
  if (!start.empty() && !end.empty() && (full || !(present & kRecordFlagTimes))) {
    record->flags |= kRecordFlagTimes;
    std::string_view ms(start);
    if (ms.size() > sizeof(record->start_ms)) ms.remove_prefix(ms.size() - sizeof(record->start_ms));
    PutUnterminated(record->start_ms, sizeof(record->start_ms), ms);
    PutUnterminated(record->end_stamp, sizeof(record->end_stamp), end);
  }
  return TRUE;
}

void EventItem2::FromRecord(const RawEventRecord* record, BOOL read_media) {
  Clear();
  if (record == nullptr) return;
  state = record->state;
  media_type = record->media_type;
  folder_kind = record->folder_kind;
  media_size = record->media_size;
  time_name = FieldText(record->time_name);
  folder = FieldText(record->folder);
  if (record->flags & kRecordFlagComplete) flags |= kItemFlagComplete;
  if (record->flags & kRecordFlagTimeZone) {
    flags |= kItemFlagTimeZone;
    tz_value = record->tz_value;
    dst_correction = static_cast<i32>(record->dst_correction);
  }
  std::string_view ms;
  std::string_view end_text;
  const bool is_avi = media_type == kMediaAvi;
  if (RecordCarriesTimes(*record, &ms, &end_text)) {
    start.assign(time_name, 0, 14).append(ms);
    end = end_text;
    UpdateDuration();
    if (is_avi && read_media) {
      EnsureFrameCount();
    } else {
      EnsureDuration();
    }
  } else if (record->flags & kRecordFlagTimes) {
    // The flag promises times that are not there: the media file must tell.
    if (is_avi) {
      EnsureFrameCount();
    } else {
      EnsureDuration();
    }
  } else if (read_media) {
    if (is_avi) {
      EnsureFrameCount();
    } else {
      EnsureDuration();
    }
  }
}

BOOL EventItem2::ContainsTime(std::string_view stamp) const {
  return !start.empty() && !end.empty() && start <= stamp && stamp <= end;
}

BOOL EventItem2::IsProtectedFile() {
  GetFullPath();
  return HasSystemAttribute(full_path);
}

namespace {

// Removes or adds the system attribute of a media file whose attributes can be
// read; a file whose attributes cannot be read is left alone.
void ChangeSystemAttribute(const std::string& path, bool set) {
  u32 attributes = 0;
  if (!eventfs::ReadAttributes(path, &attributes)) return;
  u32 wanted = set ? (attributes | kSystemAttribute) : (attributes & ~kSystemAttribute);
  if (wanted != attributes) eventfs::WriteAttributes(path, wanted);
}

}  // namespace

BOOL EventItem2::SetState(u32 new_state, BOOL apply_to_file) {
  if (state == kEventDeleted || state == kEventFixed5 || state == kEventFixed6) return FALSE;
  if (new_state > kEventProtectedDamaged) return FALSE;  // not a state a record can hold
  if (new_state == kEventProtected) return Protect(TRUE);
  if (state == kEventProtected || state == kEventProtectedDamaged) {
    if (state == kEventProtected && new_state == kEventDamaged) {
      state = kEventProtectedDamaged;  // the file keeps its attribute
      return TRUE;
    }
    if (state == kEventProtectedDamaged && (new_state == kEventNormal || new_state == kEventNormal2)) {
      state = kEventProtected;
      return TRUE;
    }
    // Leaving protection: only when the change may reach the file.
    if (!apply_to_file) return FALSE;
    state = new_state;
    GetFullPath();
    ChangeSystemAttribute(full_path, false);
    return TRUE;
  }
  state = new_state;
  return TRUE;
}

BOOL EventItem2::Protect(BOOL apply_to_file) {
  // 0 is final and 5 and 6 are fixed: none of them becomes protected.
  if (state == kEventDeleted || state == kEventFixed5 || state == kEventFixed6) return FALSE;
  state = kEventProtected;
  if (apply_to_file) {
    GetFullPath();
    ChangeSystemAttribute(full_path, true);
  }
  return TRUE;
}

BOOL EventItem2::ParsePath(const std::string& path_in, BOOL keep_protection, BOOL read_times) {
  std::string path = ToLower(path_in);
  Clear();
  u32 attributes = 0;
  u64 size = 0;
  if (!eventfs::ReadAttributesAndSize(path, &attributes, &size)) return FALSE;
  media_size = static_cast<u32>(size);
  flags = 0;

  std::size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  if (ext.find(".avi") != std::string::npos) {
    media_type = kMediaAvi;
  } else if (ext.find(".wav") != std::string::npos) {
    media_type = kMediaWav;
  } else if (ext.find(".m1v") != std::string::npos) {
    media_type = kMediaM1v;
  } else {
    media_type = kMediaOther;
  }

  bool name_from_media = false;
  std::size_t slash = path.rfind('\\');
  if (slash == std::string::npos) {
    time_name = path;
  } else {
    folder = path.substr(0, slash + 1);
    std::string name = path.substr(slash + 1);
    // Length of the name before its extension (the last "." of the path).
    std::size_t stem = (dot == std::string::npos || dot < slash) ? name.size() : dot - slash - 1;
    if (media_type != kMediaAvi && media_type != kMediaWav) {
      time_name = name;
    } else if (StartsWith(name, "event") && stem == 5 + kTimeNameChars) {
      time_name = name.substr(5, kTimeNameChars);
    } else if (StartsWith(name, "qddst") && stem == 5 + kTimeNameChars) {
      time_name = name.substr(5, kTimeNameChars);
      folder_kind = 1;
      read_times = TRUE;
    } else if (StartsWith(name, "levent") || StartsWith(name, "mevent") || StartsWith(name, "aevent")) {
      time_name = name.substr(0, stem);
    } else {
      time_name = name.substr(0, stem);
      read_times = TRUE;
      name_from_media = true;
    }
  }
  full_path = path;

  if (keep_protection && (attributes & kSystemAttribute)) {
    state = kEventProtected;
  } else {
    state = kEventNormal;
    if (attributes & kSystemAttribute) {
      plat::DebugLog("event item: system attribute removed from %s (listed without keeping protection)", path.c_str());
      eventfs::WriteAttributes(path, attributes & ~kSystemAttribute);
    }
  }

  if (read_times && (media_type == kMediaAvi || media_type == kMediaWav)) {
    if (name_from_media) {
      if (!LoadTimeRange(FALSE)) return FALSE;
      time_name = start;
    } else {
      LoadTimeRange(TRUE);
    }
  }
  return TRUE;
}

void EventItem2::GetFullPath() {
  if (fixed_path) return;
  if (full_path.empty() || !eventfs::Exists(full_path)) {
    const char* kind = EventFolderName(folder_kind);
    const char* ext = MediaExtension(media_type);
    const bool stamp_name = time_name.size() == kTimeNameChars;
    std::string built;
    if (std::min(media_type, kMediaTypeCount - 1) == kMediaOther) {  // raw values past the table count as other
      built = folder + time_name;
    } else if (folder.empty()) {
      // nothing to build from
    } else if (folder.back() == '\\') {
      built = stamp_name ? folder + kind + time_name + ext : folder + time_name + ext;
    } else if (folder.back() == '/') {
      built = ToLower(folder + kind + time_name + ext);
    } else if (folder.find('\\') != std::string::npos) {
      built = stamp_name ? folder + "\\" + kind + time_name + ext : folder + "\\" + time_name + ext;
    } else if (folder.find('/') != std::string::npos) {
      built = ToLower(folder + "/" + kind + time_name + ext);
    }
    if (!built.empty()) full_path = built;
  }
  const bool remote_host = !host.empty() && host != "local";
  if (host_mapping || remote_host) {
    std::string mapped;
    if (eventfs::MapToHost(host, full_path, &mapped)) {
      std::size_t last = mapped.rfind('\\');
      folder = last == std::string::npos ? std::string() : mapped.substr(0, last);
      full_path = mapped;
    }
  }
}

BOOL EventItem2::LoadTimeRange(BOOL time_name_trusted) {
  GetFullPath();
  if (!eventfs::LoadMediaTimes(this, time_name_trusted)) return FALSE;
  if (start.empty() || end.empty()) return FALSE;
  flags |= kItemFlagTimes;
  return TRUE;
}

BOOL EventItem2::EnsureFrameCount() {
  if (frame_count != 0) return TRUE;
  GetFullPath();
  if (full_path.empty()) return FALSE;
  return eventfs::ReadFrameCount(this);
}

BOOL EventItem2::EnsureDuration() {
  if (duration != 0) return TRUE;
  if (start.empty() || end.empty()) return FALSE;
  UpdateDuration();
  return TRUE;
}

void EventItem2::UpdateDuration() {
  flags |= kItemFlagTimes;
  duration = 0;
  auto forget_times = [this] {
    flags &= ~kItemFlagTimes;
    start.clear();
    end.clear();
  };
  QD_Time t_start;
  QD_Time t_end;
  if (!ParseStamp(start, &t_start) || !ParseStamp(end, &t_end)) {
    // Not both stamps known (or not stamps at all): no span to speak of.
    flags &= ~kItemFlagTimes;
    return;
  }
  // Both are 17-digit stamps: their text order is the order of the times.
  if (t_end < t_start) {
    // No zone moves its clock by more than a day: a larger correction is damage.
    constexpr i32 kMaxCorrectionMinutes = 24 * 60;
    if (dst_correction == 0 || dst_correction > kMaxCorrectionMinutes || dst_correction < -kMaxCorrectionMinutes) {
      forget_times();
      return;
    }
    t_end.SubtractMinutes(dst_correction);
    end = StampOf(t_end);
    // A correction that does not bring the end to or after the start leaves no
    // span: handled like an event without a correction.
    if (!t_end.ToOleDateTime().valid || t_end < t_start) {
      forget_times();
      return;
    }
  }
  if (t_start == t_end) {
    t_end = t_start;
    t_end.AddSeconds(1);
    end = StampOf(t_end);
  }
  i64 span = SpanMs(t_start, t_end);
  duration = span <= 0 ? 0 : static_cast<u32>(std::min<i64>(span, 0xFFFFFFFF));
}
