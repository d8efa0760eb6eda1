// QD_DataBase: construction, the opens over the record file (whole file, recent
// window, time range), block loading of days, ranges and whole files, adding
// items, closing and the refresh with its cache.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "core/qd_file.h"
#include "eventdb/avi_channel_file.h"
#include "eventdb/qd_database.h"
#include "platform/logger.h"

namespace {

std::atomic<u32> g_max_items{kMaxItemsInMemory};

// a < b in the order of std::string, eight bytes at a time in line: the load
// compares every record's time name (17 characters) twice.
bool TextLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y;
    }
  }
  for (; i < n; ++i) {
    const auto p = static_cast<unsigned char>(a[i]);
    const auto q = static_cast<unsigned char>(b[i]);
    if (p != q) return p < q;
  }
  return a.size() < b.size();
}

std::string ToUpperText(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

void QD_DataBase::SetMaxItemsInMemory(u32 n) { g_max_items = n; }
u32 QD_DataBase::MaxItemsInMemory() { return g_max_items; }

QD_DataBase::QD_DataBase() : avi_reader_(CreateAviReader()) {}

QD_DataBase::~QD_DataBase() { Close(); }

bool QD_DataBase::FileStamp::operator==(const FileStamp& o) const {
  return valid && o.valid && size == o.size && last_write == o.last_write &&
         std::memcmp(&header, &o.header, sizeof(header)) == 0;
}

QD_DataBase::FileStamp QD_DataBase::StampOpenFile() const {
  FileStamp stamp;
  plat::FileAttributeData data;
  if (!IsFileOpen() || !QD_File::GetFileAttributeEx(path().c_str(), &data)) return stamp;
  stamp.valid = true;
  stamp.header = header();
  stamp.size = file_size();
  stamp.last_write = data.last_write_time;
  return stamp;
}

u32 QD_DataBase::LastRecordPosition() const {
  u64 whole = WholeRecordsInFile(file_size(), record0_offset());
  if (whole == 0) return 0;
  return static_cast<u32>(RecordSlotOffset(record0_offset(), whole - 1));
}

void QD_DataBase::TrackNewest(const RawEventRecord& record, u32 position, bool with_flag) {
  std::string t = RecordTimeName(record);
  // A name without a date would stay "newest" for good and hide every later
  // record from the update.
  if (!IsValidDateText(t)) return;
  if (newest_time_text_.empty() || t > newest_time_text_) {
    newest_time_text_ = t;
    newest_position_ = position;
    if (with_flag) newest_repeat_flag_ = record.folder_kind;
  }
}

const std::string& QD_DataBase::SourceHost() const { return path().empty() ? source_info_.host : host(); }

bool QD_DataBase::SourceIsBackup() const { return path().empty() ? source_info_.backup : IsBackup() != 0; }

bool QD_DataBase::SetDates(const std::string& from, const std::string& to) {
  if (from == from_text_ && to == to_text_) return false;
  from_text_ = from;
  to_text_ = to;
  ++generation_;
  return true;
}

void QD_DataBase::BeginBulkLoad() { ++bulk_depth_; }

void QD_DataBase::EndBulkLoad(const bool* known_sorted) {
  if (bulk_depth_ > 0 && --bulk_depth_ > 0) return;
  for (u32 k = 0; k < 2; ++k) {
    if (known_sorted != nullptr && known_sorted[k]) continue;
    if (!lists_[k].IsSorted()) lists_[k].Sort();
  }
}

BOOL QD_DataBase::ReadRecordAt(u32 position, RawEventRecord* record) {
  return SeekTo(position) && Read(record, sizeof(*record));
}

template <typename Visit>
bool QD_DataBase::ScanBlocks(u32 position, Visit visit) {
  std::unique_ptr<RawEventRecord[]> buffer(new (std::nothrow) RawEventRecord[kLoadBlockRecords]());
  if (!buffer || !SeekTo(position)) return false;
  u64 p = position;
  const u64 size = file_size();
  while (p + kRawEventRecordSize <= size) {
    u32 n = static_cast<u32>(std::min<u64>(kLoadBlockRecords, (size - p) / kRawEventRecordSize));
    if (!Read(buffer.get(), n * static_cast<u32>(kRawEventRecordSize))) {
      ++load_report_.failed_reads;
      return false;
    }
    for (u32 i = 0; i < n; ++i) {
      ++load_report_.records_read;
      if (!visit(buffer[i], static_cast<u32>(p + u64{i} * kRawEventRecordSize))) return true;
    }
    p += u64{n} * kRawEventRecordSize;
  }
  return true;
}

// ---- Adding and clearing ------------------------------------------------------------

i32 QD_DataBase::AddItem(const EventItem2* item, i32 index) {
  if (mode_ == kDbClosed || item == nullptr) return -1;
  if (TotalItems() >= MaxItemsInMemory()) {
    ++load_report_.capped;
    return -1;
  }
  return StoreItem(std::make_unique<EventItem2>(*item), index, false);
}

i32 QD_DataBase::AddItemFromRecord(const RawEventRecord* record, i32 index) {
  if (mode_ == kDbClosed || record == nullptr) return -1;
  if (TotalItems() >= MaxItemsInMemory()) {
    ++load_report_.capped;
    return -1;
  }
  // Built in place, in the blocks of the load: a load makes one item per
  // record, so no copy is made and no item is allocated on its own.
  std::unique_ptr<EventItem2> item(new (item_blocks_) EventItem2(*record));
  if (!item) item = std::make_unique<EventItem2>(*record);
  return StoreItem(std::move(item), index, true);
}

i32 QD_DataBase::StoreItem(std::unique_ptr<EventItem2> item, i32 index, bool duration_from_times) {
  // The stored duration is the 32-bit difference of the two texts. The record
  // constructor's duration is the same number whenever it could parse both
  // stamps (the times flag stays set) and the span is below its cap; the texts
  // are parsed again only otherwise.
  const bool known = duration_from_times && (item->flags & kItemFlagTimes) != 0 && item->duration != 0xFFFFFFFF;
  if (!known) item->duration = HasTimeRange(*item) ? static_cast<u32>(DiffMsTexts(item->start, item->end)) : 0;
  item->host_mapping = IsBackup() ? 1 : 0;
  item->fixed_path = false;
  item->host = SourceHost();
  EventItemArray& list = lists_[ListForFolderKind(item->folder_kind)];
  EventItem2* stored = item.release();
  i32 i = list.InsertAt(index < 0 ? list.GetSize() : index, stored);
  ++generation_;
  if (bulk_depth_ > 0) return i;  // the load sorts once at its end
  EventItem2* before = list.GetAtOrZero(i - 1);
  EventItem2* after = list.GetAtOrZero(i + 1);
  if ((before != nullptr && *stored < *before) || (after != nullptr && *after < *stored)) {
    list.Sort();
    i = -1;
    for (i32 k = 0; k < list.GetSize(); ++k) {
      if (list[k] == stored) {
        i = k;
        break;
      }
    }
  }
  return i;
}

void QD_DataBase::ClearItems() {
  single_file_item_ = nullptr;
  lists_[0].DeleteAll();
  lists_[1].DeleteAll();
  item_blocks_.Release();  // its block goes with the items already deleted
  ++generation_;
}

void QD_DataBase::ClearAll() {
  month_index_.RemoveAll();
  ClearItems();
}

void QD_DataBase::Close() {
  if (!path().empty() || mode_ != kDbClosed) CLogDBM::Close(FALSE);
  ClearAll();
  mode_ = kDbClosed;
  refresh_stamp_ = FileStamp();
}

// ---- Opens ------------------------------------------------------------------------

u32 QD_DataBase::OpenRecordFile(const std::string& path, DMIPCInterface* open_parameter) {
  source_info_ = ParseEventDbPath(ToUpperText(path));
  return CLogDBM::Open(path, -1, 0, FALSE, open_parameter);
}

BOOL QD_DataBase::Open(const std::string& path, BOOL load_newest_day, DMIPCInterface* open_parameter) {
  if (IsOpen()) {
    if (path == this->path() && !IsSpecialOpen()) return Refresh();
    Close();
  }
  load_report_ = DbLoadReport();
  u32 opened = OpenRecordFile(path, open_parameter);
  BOOL ok = opened == kOpenHeaderConsistent || opened == kOpenHeaderCorrected;
  if (ok) {
    i32 p = -1;
    source_kind_ = kDbSourceRecordFile;
    if (header().used_records <= kMaxRecordsAllInMemory) {
      mode_ = kDbAllInMemory;
      p = LoadAllRecords();
      if (p >= 0) SetDates(DateNumberText(static_cast<u32>(p)), DateNumberText(static_cast<u32>(p)));
    } else {
      mode_ = kDbIndexAndDay;
      p = BuildMonthIndex();
      if (p >= 0 && load_newest_day) LoadDay(DateNumberText(static_cast<u32>(p)));
    }
    if (OpenSingleFile() && p < 0) {
      std::string date = single_file_item_->time_name.substr(0, 8);
      SetDates(date, date);
      AddDayPosition(date, kDayLiveFilePosition);
    }
    return ok;
  }
  // No record file (it may not exist yet): the channel's current media file
  // alone. CLogDBM::Open has reset the channel and host; they come from the name.
  if (source_info_.valid) {
    channel_kind_ = source_info_.channel_kind;
    channel_number_ = source_info_.channel_number;
  }
  source_kind_ = kDbSourceRecordFile;
  mode_ = kDbAllInMemory;
  ok = OpenSingleFile();
  if (!ok) {
    mode_ = kDbClosed;
    return FALSE;
  }
  std::string date = single_file_item_->time_name.substr(0, 8);
  SetDates(date, date);
  AddDayPosition(date, kDayLiveFilePosition);
  return TRUE;
}

BOOL QD_DataBase::OpenAllInMemory(const std::string& path, i64 window_ms, DMIPCInterface* open_parameter) {
  if (IsOpen()) Close();
  load_report_ = DbLoadReport();
  BOOL ok = OpenRecordFile(path, open_parameter) == kOpenHeaderConsistent;
  if (!ok) return FALSE;
  source_kind_ = kDbSourceRecentWindow;
  mode_ = kDbAllInMemory;
  if (!OpenForAccess(kInfiniteWait, FALSE)) return ok;

  // Only the low 32 bits of the window take part, as an unsigned count.
  const u32 window = static_cast<u32>(static_cast<u64>(window_ms) & 0xFFFFFFFFu);
  const u32 off0 = record0_offset();
  std::unique_ptr<RawEventRecord[]> buffer(new (std::nothrow) RawEventRecord[kLoadBlockRecords]());
  u64 end = RecordSlotOffset(off0, WholeRecordsInFile(file_size(), off0));
  bool have_newest = false;
  bool stop = buffer == nullptr;
  std::string window_start;
  // The day of the last record and where its month entry is: records of one
  // day follow each other, and a day's entry only changes when a record of
  // another month adds one. day_key_of_last holds the day's 8 characters as
  // they lie in the record, so that a record of the same day is known valid
  // without reading its date again (validity only looks at those 8).
  std::string day_of_last;
  u64 day_key_of_last = 0;
  std::string date;  // the day of the record at hand when it starts a day; storage reused
  i32 entry_of_last = -1;
  int day_index_of_last = -1;
  // Whether each list got its items in descending order, so that reversing it
  // leaves it sorted.
  bool descending[2] = {true, true};
  BeginBulkLoad();  // items arrive newest first: appended, reversed once at the end
  while (!stop && end > off0) {
    u32 n = static_cast<u32>(std::min<u64>(kLoadBlockRecords, (end - off0) / kRawEventRecordSize));
    u64 start = end - u64{n} * kRawEventRecordSize;
    end = start;
    if (!Seek(static_cast<i64>(start), 0) || !Read(buffer.get(), n * static_cast<u32>(kRawEventRecordSize))) {
      ++load_report_.failed_reads;
      continue;  // a block that cannot be read is skipped
    }
    for (u32 k = n; k-- > 0 && !stop;) {
      const RawEventRecord& record = buffer[k];
      ++load_report_.records_read;
      if (!IsLoadableRecordState(record.state)) continue;
      // The time name in place in the record.
      const std::string_view t(record.time_name, FieldLength(record.time_name));
      u64 day_key = 0;
      if (t.size() >= 8) std::memcpy(&day_key, t.data(), 8);
      const bool same_day = !day_of_last.empty() && t.size() >= 8 && day_key == day_key_of_last;
      if (!same_day && !IsValidDateText(t)) {
        ++load_report_.malformed_skipped;
        continue;
      }
      const u32 position = static_cast<u32>(start + u64{k} * kRawEventRecordSize);
      if (!have_newest) {
        QD_Time ws{std::string(t)};
        ws.SubtractSeconds(static_cast<i32>(window / 1000));
        ws.SubtractMilliseconds(static_cast<i32>(window % 1000));
        window_start = ws.ToText();
      }
      if (TextLess(t, window_start)) {
        stop = true;
        break;
      }
      if (TotalItems() >= MaxItemsInMemory()) {
        ++load_report_.capped;
        stop = true;
        break;
      }
      if (!same_day) date.assign(t.data(), 8);  // otherwise it still holds the day
      if (entry_of_last >= 0 && same_day) {
        // AddDayPosition's work for a day whose entry is known.
        u32& at = month_index_.At(entry_of_last)->day_positions[day_index_of_last];
        if (at == kDayNoRecord || at > position) {
          at = position;
          ++generation_;
        }
      } else {
        entry_of_last = AddDayPosition(date, position) >= 0 ? FindMonth(date.substr(0, 6), 0, -1) : -1;
        day_index_of_last = DayOfDateText(date) - 1;
        day_of_last = date;
        day_key_of_last = day_key;
        if (day_index_of_last < 0) entry_of_last = -1;
      }
      if (!have_newest) {
        have_newest = true;
        newest_repeat_flag_ = 0;
        oldest_position_ = position;
        newest_position_ = position;
        newest_time_text_ = t;
        oldest_date_text_ = date;
        SetDates(date, date);
      } else {
        oldest_position_ = position;
        if (!same_day) {  // the texts already name the day of the record before
          oldest_date_text_ = date;
          SetDates(date, to_text_);
        }
      }
      const u32 list = ListForFolderKind(record.folder_kind);
      const EventItem2* before = lists_[list].Last();
      if (AddItemFromRecord(&record, -1) >= 0 && before != nullptr && TextLess(before->time_name, t)) {
        descending[list] = false;
      }
    }
  }
  lists_[0].Reverse();
  lists_[1].Reverse();
  EndBulkLoad(descending);
  CloseFile();
  if (OpenSingleFile() && month_index_.IsEmpty()) {
    AddDayPosition(single_file_item_->time_name.substr(0, 8), kDayLiveFilePosition);
  }
  return ok;
}

BOOL QD_DataBase::OpenIndexed(const std::string& path, const QD_TimeRange* range, DMIPCInterface* open_parameter) {
  if (IsOpen()) Close();
  load_report_ = DbLoadReport();
  if (range == nullptr) return FALSE;
  BOOL ok = OpenRecordFile(path, open_parameter) == kOpenHeaderConsistent;
  auto finish = [&]() -> BOOL {
    if (OpenSingleFile() && month_index_.IsEmpty()) {
      AddDayPosition(single_file_item_->time_name.substr(0, 8), kDayLiveFilePosition);
    }
    return ok;
  };
  if (!ok) return finish();
  source_kind_ = kDbSourceTimeRange;
  mode_ = kDbAllInMemory;
  if (!OpenForAccess(kInfiniteWait, FALSE)) return finish();
  const u32 off0 = record0_offset();
  if (header().used_records == 0 || file_size() <= off0 || WholeRecordsInFile(file_size(), off0) == 0) {
    CloseFile();
    return finish();
  }
  const std::string start = range->start.ToText();
  const std::string end = range->end.ToText();

  // Loading a record: its item, its day, and the markers of the loaded span.
  std::string oldest_loaded;
  auto load = [&](const RawEventRecord& record, u32 position) -> bool {
    std::string t = RecordTimeName(record);
    if (!IsValidDateText(t)) {
      ++load_report_.malformed_skipped;
      return true;
    }
    if (TotalItems() >= MaxItemsInMemory()) {
      ++load_report_.capped;
      return false;
    }
    std::string date = t.substr(0, 8);
    AddDayPosition(date, position);
    if (newest_time_text_.empty() || t >= newest_time_text_) {
      newest_time_text_ = t;
      newest_position_ = position;
      newest_repeat_flag_ = record.folder_kind;
    }
    if (oldest_loaded.empty() || t < oldest_loaded) {
      oldest_loaded = t;
      oldest_position_ = position;
      oldest_date_text_ = date;
    }
    SetDates(oldest_date_text_, newest_time_text_.substr(0, 8));
    AddItemFromRecord(&record, -1);
    return true;
  };

  BeginBulkLoad();
  const u32 last = LastRecordPosition();
  i64 w = -1;
  bool done = false;
  RawEventRecord record;
  std::string last_name;
  if (ReadRecordAt(last, &record) && IsLoadableRecordState(record.state) &&
      IsValidDateText(RecordTimeName(record))) {
    std::string t = RecordTimeName(record);
    last_name = t;
    if (start >= t) {
      if (range->start.DiffMs(QD_Time(t)) > kEventLeadInMs) {
        EndBulkLoad();
        CloseFile();
        return TRUE;
      }
      load(record, last);
      done = true;
    } else if (range->start.SameDateAsText(t)) {
      w = last;
    }
  }
  if (!done && w < 0) {
    w = FindRecordByTime(last_name, static_cast<i32>(off0), static_cast<i32>(last), FALSE);
    if (w < 0) {
      EndBulkLoad();
      CloseFile();
      return TRUE;
    }
  }
  // Walk back ten records at a time to a record at or before the start.
  while (!done && w >= off0 && w <= last) {
    if (!ReadRecordAt(static_cast<u32>(w), &record)) break;
    std::string t = RecordTimeName(record);
    if (start < t) {
      // The range begins before the first record: everything from the start of
      // the file on is a candidate, so the forward scan runs from there.
      if (w == off0) break;
      w = std::max<i64>(w - 10 * static_cast<i64>(kRawEventRecordSize), off0);
    } else {
      break;
    }
  }
  if (!done && w >= off0) {
    // Forward: the records in the range, and the last one before it when it may
    // run into the range.
    bool have_pending = false;
    RawEventRecord pending_record{};
    u32 pending_position = 0;
    EventItem2 pending;
    const QD_TimeRange wanted(range->start, range->end);
    ScanBlocks(static_cast<u32>(w), [&](const RawEventRecord& r, u32 p) {
      if (!IsLoadableRecordState(r.state)) return true;
      std::string t = RecordTimeName(r);
      if (t > end) return false;
      if (start > t) {
        pending.AssignRecord(r);
        pending_record = r;
        pending_position = p;
        have_pending = true;
      }
      if (start < t && have_pending && !pending.time_name.empty()) {
        bool take;
        if (HasTimeRange(pending)) {
          take = QD_TimeRange(QD_Time(pending.start), QD_Time(pending.end)).Overlaps(wanted);
        } else {
          take = range->start.DiffMs(QD_Time(pending.time_name)) <= kEventLeadInMs;
        }
        if (take) {
          have_pending = false;
          pending.Clear();
          if (!load(pending_record, pending_position)) return false;
        }
      }
      if (start <= t && t <= end) return load(r, p);
      return true;
    });
  }
  EndBulkLoad();
  CloseFile();
  return finish();
}

// ---- Loading ------------------------------------------------------------------------

i32 QD_DataBase::LoadAllRecords() {
  ClearAll();
  if (!OpenForAccess(kInfiniteWait, FALSE)) return -1;
  i32 result = -1;
  BeginBulkLoad();
  EventItem2 item;
  ScanBlocks(record0_offset(), [&](const RawEventRecord& record, u32 position) {
    if (!IsLoadableRecordState(record.state)) return true;
    item.AssignRecord(record);
    if (!IsValidDateText(item.time_name)) {
      ++load_report_.malformed_skipped;
      return true;
    }
    if (newest_time_text_.empty() || item.IsAfter(newest_time_text_)) {
      newest_repeat_flag_ = record.folder_kind;
      newest_position_ = position;
      newest_time_text_ = item.time_name;
    }
    std::string date = item.time_name.substr(0, 8);
    if (oldest_date_text_.empty()) {
      oldest_date_text_ = date;
      oldest_position_ = position;
    }
    result = AddDayPosition(date, position);
    if (AddItem(&item, -1) < 0 && TotalItems() >= MaxItemsInMemory()) return false;
    return true;
  });
  EndBulkLoad();
  CloseFile();
  return result;
}

BOOL QD_DataBase::LoadDay(const std::string& date) {
  if (date.size() != 8 || !IsValidDateText(date)) return FALSE;
  i32 position = GetDayPosition(date, nullptr);
  if (position < 0) return FALSE;
  ClearItems();
  return ReadDayRecords(static_cast<u32>(position), date);
}

BOOL QD_DataBase::LoadRange(const std::string& from, const std::string& to) {
  if (from.size() != 8 || to.size() != 8 || !IsValidDateText(from) || !IsValidDateText(to)) return FALSE;
  if (month_index_.IsEmpty()) return FALSE;
  if (from.substr(0, 6) > month_index_.Last()->Key() || to.substr(0, 6) < month_index_.First()->Key()) return FALSE;
  // The first day of the range with a position: walk the index rather than the
  // calendar, so that a range of decades costs what its recorded days cost.
  for (i32 k = 0; k < month_index_.GetCount(); ++k) {
    const MonthDays* e = month_index_.At(k);
    if (e->Key() < std::string_view(from).substr(0, 6)) continue;
    if (e->Key() > std::string_view(to).substr(0, 6)) break;
    for (int d = 0; d < kDaysPerEntry; ++d) {
      if (e->day_positions[d] == kDayNoRecord) continue;
      std::string day = e->DayText(d);
      if (day < from) continue;
      if (day > to) return FALSE;
      i32 position = GetDayPosition(day, nullptr);
      if (position < 0) continue;
      ClearItems();
      return ReadRangeRecords(static_cast<u32>(position), from, to);
    }
  }
  return FALSE;
}

i32 QD_DataBase::ReadOneDayOrRange(u32 position, const std::string& from, const std::string& to, bool lead_in) {
  if (!OpenForAccess(kInfiniteWait, FALSE)) return FALSE;
  if (!SeekTo(position)) {
    CloseFile();
    return FALSE;
  }
  std::string lead_in_stamp;
  std::string lead_in_date;
  if (lead_in) {
    QD_Time t(from);
    t.SubtractMilliseconds(static_cast<i32>(kEventLeadInMs));
    lead_in_stamp = t.ToText();
    lead_in_date = lead_in_stamp.substr(0, 8);
  }
  BeginBulkLoad();
  ScanBlocks(position, [&](const RawEventRecord& record, u32 p) {
    TrackNewest(record, p, true);
    if (!IsLoadableRecordState(record.state)) return true;
    std::string t = RecordTimeName(record);
    if (!IsValidDateText(t)) {
      ++load_report_.malformed_skipped;
      return true;
    }
    std::string date = t.substr(0, 8);
    bool take = false;
    if (date > to) return false;
    if (date >= from) {
      take = true;
    } else if (lead_in && date == lead_in_date && t >= lead_in_stamp) {
      take = true;
    }
    if (take && AddItemFromRecord(&record, -1) < 0 && TotalItems() >= MaxItemsInMemory()) return false;
    return true;
  });
  EndBulkLoad();
  SetDates(from, to);
  if (mode_ != kDbAllInMemory) {
    mode_ = lead_in ? kDbIndexAndDay : kDbIndexAndRange;
    ++generation_;
  }
  CloseFile();
  return TRUE;
}

BOOL QD_DataBase::ReadDayRecords(u32 position, const std::string& date) {
  return ReadOneDayOrRange(position, date, date, true);
}

BOOL QD_DataBase::ReadRangeRecords(u32 position, const std::string& from, const std::string& to) {
  return ReadOneDayOrRange(position, from, to, false);
}

// ---- Refresh ------------------------------------------------------------------------

BOOL QD_DataBase::Refresh() {
  if (!IsOpen()) return FALSE;
  const std::string from = from_text_;
  const std::string to = to_text_;
  if (!OpenForAccess(kInfiniteWait, FALSE)) return FALSE;
  const FileStamp stamp = StampOpenFile();
  if (stamp == refresh_stamp_ && generation_ == clean_generation_) {
    CloseFile();
    return TRUE;  // the re-read would give what is in memory
  }
  const u32 used = header().used_records;
  CloseFile();
  load_report_ = DbLoadReport();
  if (used <= kMaxRecordsAllInMemory) {
    mode_ = kDbAllInMemory;
    i32 p = LoadAllRecords();
    if (!from.empty() && !to.empty()) {
      EnsureRangeLoaded(from, to, FALSE);
    } else if (p >= 0) {
      SetDates(DateNumberText(static_cast<u32>(p)), DateNumberText(static_cast<u32>(p)));
    } else {
      SetDates("", "");
    }
  } else {
    mode_ = kDbIndexAndDay;
    BuildMonthIndex();
    if (!from.empty() && !to.empty()) {
      // A one-day view keeps its lead-in before midnight.
      if (from == to) {
        LoadDay(from);
      } else {
        LoadRange(from, to);
      }
    }
  }
  refresh_stamp_ = stamp;
  clean_generation_ = generation_;
  return TRUE;
}
