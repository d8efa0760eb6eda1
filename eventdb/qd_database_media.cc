// QD_DataBase: databases over media files without a record file (named by the
// caller or found by a folder scan), the item of the channel's current media
// file, and the incremental update from records appended to the record file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "core/qd_file_find.h"
#include "eventdb/qd_database.h"
#include "platform/file_attributes.h"

namespace {

std::string ToLowerText(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The two-digit number at text[at] as atoi reads it (0 for non-digits).
u16 TwoDigits(const std::string& text, std::size_t at) {
  char buf[3] = {text[at], text[at + 1], 0};
  return static_cast<u16>(std::atoi(buf));
}

// A date folder "MMDD" of the year of end (start or end of the filter), kept
// when the filter contains it in QD_Time field order.
bool DateFolderInFilter(const std::string& name, const QD_TimeRange& filter) {
  for (const QD_Time* base : {&filter.start, &filter.end}) {
    QD_Time probe = *base;
    probe.wMonth = TwoDigits(name, 0);
    probe.wDay = TwoDigits(name, 2);
    if (filter.Contains(probe)) return true;
  }
  return false;
}

void ScanFolder(const std::string& folder, BOOL include_wav, std::vector<std::string>* out,
                const QD_TimeRange* filter, int depth) {
  if (depth >= kMaxScanDepth || out->size() >= kMaxScannedPaths) return;
  const std::string pattern = folder + (!folder.empty() && folder.back() == '\\' ? "*.*" : "\\*.*");
  QDFileFind find;
  BOOL working = find.FindFile(pattern.c_str(), 0);
  while (working && out->size() < kMaxScannedPaths) {
    working = find.FindNextFile();
    if (find.IsDots()) continue;
    const std::string name = find.GetFileName();
    const std::string path = find.GetFilePath();
    if (find.IsDirectory()) {
      // A link to a folder may lead anywhere, back up the tree included.
      if (plat::IsSymbolicLink(path)) continue;
      if (filter != nullptr && name.size() == 4 && !DateFolderInFilter(name, *filter)) continue;
      ScanFolder(path, include_wav, out, filter, depth + 1);
      continue;
    }
    const std::string lower = ToLowerText(name);
    if ((include_wav && lower.find(".wav") != std::string::npos) || lower.find(".avi") != std::string::npos) {
      out->push_back(path);
    }
  }
}

}  // namespace

void QD_DataBase::ScanMediaFolder(const std::string& folder, u32 /*channel_number*/, BOOL include_wav,
                                  std::vector<std::string>* out, const QD_TimeRange* date_filter) {
  if (out == nullptr || folder.empty()) return;
  ScanFolder(folder, include_wav, out, date_filter, 0);
}

BOOL QD_DataBase::OpenFromItems(u32 channel_number, u32 channel_kind, i32 count, const char* const* paths,
                                BOOL read_times) {
  if (IsOpen()) Close();
  if (paths == nullptr || count <= 0) return FALSE;
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(std::min<i32>(count, static_cast<i32>(kMaxScannedPaths))));
  for (i32 i = 0; i < count && list.size() < kMaxScannedPaths; ++i) {
    if (paths[i] != nullptr) list.emplace_back(paths[i]);
  }
  if (!OpenFromPaths(channel_number, channel_kind, list, read_times)) return FALSE;
  // The dates shown: the first and newest date of the list holding the newest.
  const EventItemArray& holder = lists_[ListForFolderKind(newest_repeat_flag_)];
  SetDates(holder[0]->time_name.substr(0, 8), newest_time_text_.substr(0, 8));
  return TRUE;
}

BOOL QD_DataBase::OpenFromFolders(u32 channel_number, u32 channel_kind, i32 count, const char* const* folders,
                                  const QD_TimeRange* date_filter) {
  if (IsOpen()) Close();
  if (folders == nullptr || count <= 0) return FALSE;
  std::vector<std::string> list;
  for (i32 i = 0; i < count && list.size() < kMaxScannedPaths; ++i) {
    if (folders[i] != nullptr) ScanMediaFolder(folders[i], channel_number, channel_kind, &list, date_filter);
  }
  return OpenFromPaths(channel_number, channel_kind, list, FALSE);
}

BOOL QD_DataBase::OpenFromPaths(u32 channel_number, u32 channel_kind, const std::vector<std::string>& paths,
                                BOOL read_times) {
  load_report_ = DbLoadReport();
  // Duplicates by time name within a list, found in constant time per path.
  std::unordered_set<std::string> seen[2];
  EventItem2 item;
  for (const std::string& path : paths) {
    item.Clear();
    if (!item.ParsePath(path, FALSE, read_times)) continue;
    const bool wanted = channel_kind == kChannelCamera ? item.media_type == kMediaAvi : item.media_type == kMediaWav;
    if (!wanted) continue;
    if (!IsValidDateText(item.time_name)) {
      ++load_report_.malformed_skipped;
      continue;
    }
    if (TotalItems() >= MaxItemsInMemory()) {
      ++load_report_.capped;
      break;
    }
    AddDayPosition(item.time_name.substr(0, 8), kDayRecordedNoFile);
    const u32 list = ListForFolderKind(item.folder_kind);
    if (!seen[list].insert(item.time_name).second) continue;
    lists_[list].Add(new EventItem2(item));
  }
  if (lists_[0].IsEmpty() && lists_[1].IsEmpty()) {
    ClearAll();
    return FALSE;
  }
  channel_kind_ = channel_kind;
  channel_number_ = channel_number;
  source_kind_ = kDbSourceMediaFiles;
  mode_ = kDbAllInMemory;
  month_index_.Sort();
  lists_[0].Sort();
  lists_[1].Sort();
  EventItem2* newest = LatestOfLists();
  newest_repeat_flag_ = newest->folder_kind == 1 ? 1 : 0;
  newest_time_text_ = newest->time_name;
  oldest_date_text_ = newest->time_name.substr(0, 8);
  ++generation_;
  return TRUE;
}

// ---- The channel's current media file --------------------------------------------------

BOOL QD_DataBase::ResolveItemMedia(EventItem2* out) {
  if (out == nullptr) return FALSE;
  out->Clear();
  if (!SourceIsLocal() || channel_kind_ != kChannelCamera || SourceIsBackup() ||
      source_kind_ == kDbSourceMediaFiles || avi_reader_ == nullptr || channel_number_ == 0) {
    return FALSE;
  }
  char buffer[kMaxPath];
  std::memset(buffer, 0, sizeof(buffer));
  if (!avi_reader_->GetChannelFile(channel_number_ - 1, buffer)) return FALSE;
  buffer[kMaxPath - 1] = '\0';
  const std::string path(buffer);
  if (path.empty()) return FALSE;
  if (!out->ParsePath(path, TRUE, FALSE)) {
    // A name the parser does not know: folder and name from the path, the time
    // name from the 17 characters after the name's 5-character prefix.
    out->Clear();
    out->full_path = path;
    const std::size_t slash = path.rfind('\\');
    std::string name = path;
    if (slash != std::string::npos) {
      out->folder = path.substr(0, slash + 1);
      name = path.substr(slash + 1);
    }
    out->folder_kind = ToLowerText(path).find("\\qddst") != std::string::npos ? 1 : 0;
    const std::string lower = ToLowerText(name);
    out->time_name = lower.size() > 5 ? lower.substr(5, kTimeNameChars) : std::string();
  }
  // An item without a date cannot be placed in the index or the lists.
  if (!IsValidDateText(out->time_name)) {
    out->Clear();
    return FALSE;
  }
  out->state = kEventFixed6;
  out->media_type = kMediaAvi;
  return TRUE;
}

BOOL QD_DataBase::OpenSingleFile() {
  if (single_file_item_ == nullptr) {
    EventItem2 item;
    if (ResolveItemMedia(&item)) {
      const u32 list = ListForFolderKind(item.folder_kind);
      const i32 i = AddItem(&item, -1);
      single_file_item_ = i >= 0 ? lists_[list].GetAtOrZero(i) : nullptr;
      if (single_file_item_ != nullptr) {
        AddDayPosition(single_file_item_->time_name.substr(0, 8), kDayLiveFilePosition);
      }
    }
  }
  return single_file_item_ != nullptr;
}

// ---- Incremental update ------------------------------------------------------------------

BOOL QD_DataBase::Update(const std::string& watched_date) {
  BOOL changed = FALSE;
  if (month_index_.IsEmpty()) {
    if (OpenForAccess(kInfiniteWait, FALSE)) {
      CloseFile();
      changed = header().used_records > 0;
    }
    if (changed) {
      mode_ = kDbAllInMemory;
      const i32 p = LoadAllRecords();
      const std::string d = p >= 0 ? DateNumberText(static_cast<u32>(p)) : std::string();
      SetDates(d, d);
    }
    return changed;
  }
  const MonthDays* m = month_index_.Last();
  const int d = m->LastDayIndex();
  if (d < 0) return FALSE;
  const u32 day_position = m->day_positions[d];

  if (OpenForAccess(kInfiniteWait, FALSE)) {
    const u32 off0 = record0_offset();
    u32 start = day_position;
    if (newest_position_ >= 0 && newest_position_ > static_cast<i64>(day_position) &&
        static_cast<u64>(newest_position_) < file_size()) {
      start = static_cast<u32>(newest_position_);
    }
    // Marker positions and anything off the record grid start at the grid.
    start = start < off0 ? off0 : off0 + (start - off0) / kRawEventRecordSize * kRawEventRecordSize;
    if (Seek(start, 0)) {
      EventItem2 item;
      for (u64 p; (p = ReadUsedRecord(&item, TRUE, FALSE)) != 0;) {
        // As every load: only states 1 to 4 become items or days.
        if (!IsLoadableRecordState(item.state)) continue;
        if (!IsValidDateText(item.time_name)) {
          ++load_report_.malformed_skipped;
          continue;
        }
        if (!newest_time_text_.empty() && item.folder_kind == newest_repeat_flag_ &&
            item.IsNotAfter(newest_time_text_)) {
          continue;
        }
        EventItemArray& list = lists_[ListForFolderKind(item.folder_kind)];
        EventItem2* last = list.Last();
        if (last != nullptr && !(*last < item)) {
          if (last != single_file_item_) continue;
          // The record of the file that was being recorded: it replaces the
          // stand-in item, and the reader is asked afresh for the next file.
          single_file_item_ = nullptr;
          list.DeleteAt(list.GetSize() - 1);
          if (avi_reader_ != nullptr) avi_reader_->Forget();
        }
        newest_position_ = static_cast<i64>(p);
        newest_repeat_flag_ = item.folder_kind;
        newest_time_text_ = item.time_name;
        const std::string date = item.time_name.substr(0, 8);
        bool add = false;
        if (mode_ == kDbAllInMemory) {
          if (list.GetSize() < static_cast<i32>(kMaxRecordsAllInMemory) || date == from_text_) {
            add = true;
          } else {
            mode_ = kDbIndexAndDay;
            ++generation_;
          }
        } else if (mode_ == kDbIndexAndDay || mode_ == kDbIndexAndRange) {
          add = from_text_ <= date && date <= to_text_;
        }
        if (add) {
          if (list.IsFull()) {
            changed = TRUE;
          } else if (!changed && watched_date.size() == 8) {
            changed = watched_date == date;
          }
          AddItem(&item, -1);
        }
        const i32 k = FindMonth(date.substr(0, 6), 0, -1);
        const int day_index = DayOfDateText(date) - 1;
        if (k < 0) {
          MonthDays e;
          e.valid = 1;
          e.first_day = static_cast<u32>(day_index + 1);
          e.month_position = static_cast<u32>(p);
          e.SetDayPosition(day_index, static_cast<u32>(p));
          e.SetKey(date);
          month_index_.Add(e);
          ++generation_;
          changed = TRUE;
        } else {
          MonthDays* e = month_index_.At(k);
          if (e->day_positions[day_index] == kDayNoRecord) {
            e->day_positions[day_index] = static_cast<u32>(p);
            ++generation_;
            changed = TRUE;
          } else if (e->day_positions[day_index] > p) {
            e->day_positions[day_index] = static_cast<u32>(p);
            ++generation_;
          }
        }
      }
    }
    CloseFile();
  }
  if (OpenSingleFile()) changed = TRUE;
  return changed;
}
