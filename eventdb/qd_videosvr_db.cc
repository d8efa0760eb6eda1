// QD_VideoSvrDB: opening a channel over its roots, the date list, and loading
// the events of a date or a date range from the day files.
#include "eventdb/qd_videosvr_db.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/app_folders.h"
#include "core/qd_file.h"
#include "core/qd_file_find.h"
#include "eventdb/month_days.h"
#include "eventdb/qd_database.h"

namespace {

constexpr u32 kFirstDate = 19700101;
constexpr u32 kBlockRecords = 3000;  // records read at a time

bool ValidTime(const VideoSvrTime& t) {
  return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
         t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

bool ZeroTime(const VideoSvrTime& t) {
  static const VideoSvrTime kZero{};
  return std::memcmp(&t, &kZero, sizeof(t)) == 0;
}

// The 17-digit stamp; empty for a time that is not a valid one.
std::string StampOf(const VideoSvrTime& t) {
  if (!ValidTime(t)) return {};
  char text[48];
  std::snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return text;
}

std::string WithBackslash(std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder.push_back('\\');
  return folder;
}

}  // namespace

QD_VideoSvrDB::QD_VideoSvrDB() = default;

QD_VideoSvrDB::~QD_VideoSvrDB() { Close(); }

BOOL QD_VideoSvrDB::Open(u32 channel_kind, u32 channel_number, u32 folder_count, const char* const* folders,
                         BOOL load_latest) {
  std::vector<std::string> roots;
  if (folder_count == 0 || folders == nullptr) {
    roots.push_back(WithBackslash(g_strProgramFolder));
  } else {
    for (u32 i = 0; i < folder_count; ++i) {
      if (folders[i] == nullptr) continue;
      std::string root = WithBackslash(folders[i]);
      if (root.empty() || root.size() > kMaxPath - 1) continue;
      roots.push_back(root);
    }
  }
  return OpenChannel(channel_kind, channel_number, roots, load_latest);
}

BOOL QD_VideoSvrDB::OpenInProgramFolder(u32 channel_kind, u32 channel_number, BOOL load_latest) {
  return OpenChannel(channel_kind, channel_number, {WithBackslash(g_strProgramFolder)}, load_latest);
}

BOOL QD_VideoSvrDB::OpenChannel(u32 channel_kind, u32 channel_number, const std::vector<std::string>& roots,
                                BOOL load_latest) {
  const std::vector<std::string> kept = roots;  // roots may be our own member
  Close();
  const bool audio = channel_kind == kChannelAudio;
  channel_kind_ = channel_kind;
  channel_number_ = channel_number;
  host_ = "local";
  char text[32];
  std::snprintf(text, sizeof(text), audio ? "Aud%02u" : "Cam%02u", channel_number % 100);
  channel_folder_ = text;
  std::snprintf(text, sizeof(text), audio ? "Audio %u" : "Camera %u", channel_number);
  display_name_ = text;
  roots_ = kept;
  for (const std::string& root : roots_) ListDates(root, &dates_);
  if (dates_.IsEmpty()) return FALSE;
  if (load_latest) LoadDate(dates_.GetAt(dates_.GetSize() - 1));
  return TRUE;
}

void QD_VideoSvrDB::ListDates(const std::string& root, U32List* dates) {
  if (dates == nullptr) return;
  const std::string channel = root + channel_folder_ + "\\";
  QDFileFind find;
  BOOL working = find.FindFile((channel + "*.*").c_str());
  while (working) {
    working = find.FindNextFile();
    if (!find.IsDirectory() || find.IsDots()) continue;
    const std::string name = find.GetFileName();
    // Only date folders: a name of any other form names no date.
    if (name.size() != 8 || !IsValidDateText(name)) continue;
    const u32 date = static_cast<u32>(DateTextNumber(name));
    if (date < kFirstDate || dates->Contains(date)) continue;
    const std::string day_file = channel + name + "\\" + name + ".db";
    plat::FileAttributeData data;
    if (!QD_File::GetFileAttributeEx(day_file.c_str(), &data) || (data.attributes & plat::kFileAttributeDirectory)) {
      continue;
    }
    dates->InsertSorted(date);
  }
}

BOOL QD_VideoSvrDB::Reload(u32 date) {
  const std::string from = from_text_, to = to_text_;
  const std::vector<std::string> roots = roots_;
  if (!OpenChannel(channel_kind_, channel_number_, roots, FALSE)) return FALSE;  // roots stay for the next try
  if (date != 0) return LoadDate(date);
  if (!from.empty() && !to.empty()) return LoadRange(static_cast<u32>(DateTextNumber(from)),
                                                     static_cast<u32>(DateTextNumber(to)));
  if (!from.empty()) return LoadDate(static_cast<u32>(DateTextNumber(from)));
  from_text_.clear();
  to_text_.clear();
  ClearLists();
  return TRUE;
}

void QD_VideoSvrDB::Close() {
  Reset();
  channel_folder_.clear();
  host_.clear();
  dates_.Clear();
  roots_.clear();
  ClearLists();
}

void QD_VideoSvrDB::ClearLists() {
  lists_[0].DeleteAll();
  lists_[1].DeleteAll();
}

u32 QD_VideoSvrDB::GetDateCount() { return static_cast<u32>(dates_.GetSize()); }

u32 QD_VideoSvrDB::GetDate(u32 index) { return dates_.GetAtOrZero(index); }

i32 QD_VideoSvrDB::GetItemCount(u32 list) const { return list < 2 ? lists_[list].GetSize() : 0; }

std::string QD_VideoSvrDB::DayFolder(const std::string& root, u32 date) const {
  char text[16];
  std::snprintf(text, sizeof(text), "%08u", date);
  return root + channel_folder_ + "\\" + text + "\\";
}

void QD_VideoSvrDB::SetMediaPath(EventItem2* item) const {
  item->full_path = item->folder + "event" + item->time_name + (item->media_type == kMediaWav ? ".wav" : ".avi");
  item->fixed_path = true;  // GetFullPath would build another folder's name for the repeated hour
}

BOOL QD_VideoSvrDB::LoadDate(u32 date) {
  const bool listed = date >= kFirstDate && dates_.Contains(date);
  char text[16];
  std::snprintf(text, sizeof(text), "%08u", date);
  if (listed && !from_text_.empty() && !to_text_.empty() && from_text_ <= text && text <= to_text_) {
    // Already in memory: only the loaded range narrows, so that every lookup
    // by time of day that follows works on this date.
    from_text_ = to_text_ = text;
    return TRUE;
  }
  ClearLists();
  if (listed && LoadDayRecords(text, lists_)) {
    from_text_ = to_text_ = text;
    ConvertRecordingItems();
    return TRUE;
  }
  from_text_.clear();
  to_text_.clear();
  ClearLists();
  return FALSE;
}

BOOL QD_VideoSvrDB::LoadRange(u32 from, u32 to) {
  if (from == to) return LoadDate(from);
  if (from < kFirstDate || to < kFirstDate) return FALSE;
  char from_text[16], to_text[16];
  std::snprintf(from_text, sizeof(from_text), "%08u", from);
  std::snprintf(to_text, sizeof(to_text), "%08u", to);
  if (!from_text_.empty() && !to_text_.empty() && from_text_ <= from_text && to_text <= to_text_) {
    from_text_ = from_text;  // narrowed, as LoadDate does
    to_text_ = to_text;
    return TRUE;
  }
  ClearLists();
  for (int i = 0; i < dates_.GetSize(); ++i) {
    const u32 date = dates_.GetAt(i);
    if (date > to) break;
    if (date < from) continue;
    char text[16];
    std::snprintf(text, sizeof(text), "%08u", date);
    EventItemArray day[2] = {EventItemArray(true), EventItemArray(true)};
    if (!LoadDayRecords(text, day)) continue;
    for (u32 l = 0; l < 2; ++l) {
      for (EventItem2* item : day[l]) lists_[l].Add(item);
      day[l].RemoveAll();  // the database's lists own them now
    }
  }
  if (lists_[0].IsEmpty() && lists_[1].IsEmpty()) {
    from_text_.clear();
    to_text_.clear();
    return FALSE;
  }
  from_text_ = from_text;
  to_text_ = to_text;
  ConvertRecordingItems();
  return TRUE;
}

BOOL QD_VideoSvrDB::LoadDayRecords(const std::string& date_text, EventItemArray* lists) {
  if (lists == nullptr) return FALSE;
  for (const std::string& root : roots_) {
    LoadDayDB(root + channel_folder_ + "\\" + date_text + "\\", date_text, lists);
  }
  lists[0].Sort();
  lists[1].Sort();
  return !lists[0].IsEmpty() || !lists[1].IsEmpty();
}

void QD_VideoSvrDB::LoadDayDB(const std::string& folder, const std::string& date_text, EventItemArray* lists) {
  QD_File file;
  const std::string path = folder + date_text + ".db";
  if (!file.SafeOpen(path.c_str(), QD_File::modeRead | QD_File::typeBinary, nullptr)) return;
  const u64 size = file.GetLength();
  const u64 n = size / kVideoSvrRecordSize;
  report_.partial_bytes += static_cast<u32>(size % kVideoSvrRecordSize);
  // The file's items are kept only when the whole file could be read.
  EventItemArray got[2] = {EventItemArray(true), EventItemArray(true)};
  std::vector<VideoSvrEventRecord> block;
  for (u64 done = 0; done < n;) {
    const u32 count = static_cast<u32>(std::min<u64>(kBlockRecords, n - done));
    try {
      block.resize(count);
    } catch (const std::bad_alloc&) {
      ++report_.unreadable;
      return;
    }
    if (!file.ReadExact(block.data(), count * kVideoSvrRecordSize)) {
      ++report_.unreadable;
      return;
    }
    AddRecords(got, count, block.data(), folder);
    done += count;
  }
  for (u32 l = 0; l < 2; ++l) {
    for (EventItem2* item : got[l]) lists[l].Add(item);
    got[l].RemoveAll();
  }
}

void QD_VideoSvrDB::AddRecords(EventItemArray* lists, u32 n, const VideoSvrEventRecord* records,
                               const std::string& folder) {
  if (lists == nullptr || records == nullptr) return;
  for (u32 i = 0; i < n; ++i) {
    ++report_.records_read;
    auto item = std::unique_ptr<EventItem2>(new (std::nothrow) EventItem2());
    if (!item) return;
    if (!ItemFromRecord(records[i], item.get(), folder)) {
      ++report_.malformed;
      continue;
    }
    const u32 s = item->state;
    if (s != 1 && s != 2 && s != 3 && s != 4 && s != 6 && s != 7) continue;
    const u32 held = static_cast<u32>(lists_[0].GetSize() + lists_[1].GetSize() + lists[0].GetSize() +
                                      lists[1].GetSize());
    if (held >= QD_DataBase::MaxItemsInMemory()) {
      ++report_.capped;
      continue;
    }
    lists[item->folder_kind == 1 ? 1 : 0].Add(item.release());
  }
}

BOOL QD_VideoSvrDB::ItemFromRecord(const VideoSvrEventRecord& record, EventItem2* item, const std::string& folder) {
  if (item == nullptr) return FALSE;
  item->Clear();
  item->host_mapping = 0;
  item->media_size = record.media_size;
  // Any non-zero flag is the repeated hour: the list an item sits in and the
  // records its changes are written to follow one rule.
  item->folder_kind = record.dst_flag != 0 ? 1 : 0;
  item->frame_count = record.frame_count;
  item->folder = WithBackslash(folder);
  item->state = VideoSvrItemState(record.state);
  item->media_type = VideoSvrMediaType(record.media_type);
  const bool recording = item->state == kEventFixed6;
  if (recording) {
    item->media_size = 0;
    item->frame_count = 0;
  }
  const std::string start = StampOf(record.start);
  if (start.empty()) {
    item->Clear();
    return FALSE;  // no event can be named without its start
  }
  const std::string end = recording || ZeroTime(record.end) ? std::string() : StampOf(record.end);
  char name[48];
  std::snprintf(name, sizeof(name), "%.14s%03u", start.c_str(), channel_number_ % 1000);
  item->time_name = name;
  if (!end.empty() && end >= start) {
    item->flags = kItemFlagTimes;
    const i64 ms = QD_Time(end).DiffMs(QD_Time(start));
    item->duration = ms > 0 && ms < 0xFFFFFFFFll ? static_cast<u32>(ms) : 0;
    item->start = start;
    item->end = end;
  }
  item->codec_type = VideoSvrCodecType(record.codec_id, channel_kind_);
  SetMediaPath(item);
  return TRUE;
}
