// QD_DataBase: the month/day index: adding day positions, building the index of
// a large file by binary searches over its time-ordered records, resolving the
// days of a month, and reading months and days out of it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "eventdb/qd_database.h"

namespace {

// Months from the first to the last key, both ends included; never more than
// the plausible calendar holds.
constexpr int kMaxIndexMonths = (kLastPlausibleYear - kFirstPlausibleYear + 1) * 12;

// Zero padding makes text order equal calendar order, which the prefix comparisons of the searches
// rely on: 2024 and 3 give 202403, below 202411, while an unpadded 20243 would sort above it.
std::string MonthKey(int year, int month) {
  char key[16];
  std::snprintf(key, sizeof(key), "%04d%02d", year, month);
  return key;
}

}  // namespace

// Returns the date as a number, or -1 when the text does not parse, in which case the index stays
// untouched.
i32 QD_DataBase::AddDayPosition(const std::string& date, u32 position) {
  const i32 n = DateTextNumber(date);
  if (n < 0) return -1;
  const int day_index = DayOfDateText(date) - 1;
  // Only the six month characters are passed: with the full date FindMonth would also demand a
  // position for that day, and a known month that lacks the day would get a second entry.
  i32 k = FindMonth(date.substr(0, 6), 0, -1);
  if (k >= 0) {
    MonthDays* e = month_index_.At(k);
    u32 now = e->day_positions[day_index];
    // The smallest position wins, so records may arrive in either order, as they do when a file is
    // loaded newest first. generation_ moves only on a real change, because Refresh compares it to
    // decide whether a re-read can be skipped.
    if (now == kDayNoRecord || now > position) {
      e->day_positions[day_index] = position;
      ++generation_;
    }
    return n;
  }
  MonthDays e;
  // Marked valid from the start, so ResolveMonthDays leaves this entry alone; its days come from
  // the callers that add them one by one.
  e.valid = 1;
  e.first_day = static_cast<u32>(day_index + 1);
  e.month_position = position;
  e.SetDayPosition(day_index, position);
  e.SetKey(date);
  month_index_.Add(e);
  ++generation_;
  return n;
}

// Binary search, so the entries must be in ascending key order. A negative high stands for the
// last entry. Six characters ask for the month alone; eight or more also require a position for
// that day, and a month without it yields -1.
i32 QD_DataBase::FindMonth(const std::string& text, i32 low, i32 high) {
  if (month_index_.IsEmpty() || text.size() < 6) return -1;
  if (high < 0 || high >= month_index_.GetCount()) high = month_index_.GetCount() - 1;
  low = std::max(low, 0);
  const std::string_view key = std::string_view(text).substr(0, 6);
  while (low <= high) {
    const i32 mid = (low + high) / 2;
    const MonthDays* e = month_index_.At(mid);
    const std::string_view mid_key = e->Key();
    if (key == mid_key) {
      if (text.size() >= 8) {
        // A day that is no day of a month has no position either.
        const int day = DayOfDateText(text);
        if (day < 0 || static_cast<i32>(e->day_positions[day - 1]) <= 0) return -1;
      }
      return mid;
    }
    if (key > mid_key) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

// Walks forward from *index and compares the month only, even when the text carries a day. *index
// is both input and result, and becomes -1 on a miss, so a caller cannot reuse it as a start
// afterwards.
BOOL QD_DataBase::FindMonthFrom(const std::string& text, i32* index) {
  if (index == nullptr) return FALSE;
  if (*index < 0 || *index >= month_index_.GetCount() || text.size() < 6) {
    *index = -1;
    return FALSE;
  }
  const std::string_view key = std::string_view(text).substr(0, 6);
  for (i32 k = *index; k < month_index_.GetCount(); ++k) {
    if (month_index_.At(k)->Key() == key) {
      *index = k;
      return TRUE;
    }
  }
  *index = -1;
  return FALSE;
}

// For an eight-character date FindMonth has already refused a day without a position. *out
// receives the entry the position was taken from, which can be the month before the one asked for.
i32 QD_DataBase::GetDayPosition(const std::string& date, MonthDays* out) {
  const i32 k = FindMonth(date, 0, -1);
  if (k < 0) return -1;
  // A month text alone (6 characters) asks for the month's start.
  const int day = date.size() >= 8 ? DayOfDateText(date) : 0;
  const MonthDays* e = month_index_.At(k);
  const int d = e->PrevDayIndex(day - 1);
  if (d >= 0) {
    if (out) *out = *e;
    return static_cast<i32>(e->day_positions[d]);
  }
  // Nothing is indexed before the first month, so reading starts at the first record of the file.
  if (k == 0) {
    if (out) *out = *e;
    return static_cast<i32>(record0_offset());
  }
  const MonthDays* prev = month_index_.At(k - 1);
  const int last = prev->LastDayIndex();
  if (last < 0) return -1;
  if (out) *out = *prev;
  return static_cast<i32>(prev->day_positions[last]);
}

// Reads the entry as it stands and does not search the file; GetDaysOfMonth resolves the month
// first. An entry without days gives FALSE and an empty list.
BOOL QD_DataBase::GetDaysOfMonthAt(i32 index, std::vector<std::string>* days) {
  if (days == nullptr) return FALSE;
  days->clear();
  const MonthDays* e = month_index_.At(index);
  if (e == nullptr) return FALSE;
  for (int d = 0; d < kDaysPerEntry; ++d) {
    if (e->day_positions[d] != kDayNoRecord) days->push_back(e->DayText(d));
  }
  return !days->empty();
}

BOOL QD_DataBase::GetDaysOfMonth(const std::string& month_text, std::vector<std::string>* days) {
  if (days == nullptr) return FALSE;
  days->clear();
  const i32 k = ResolveMonthDays(month_text);
  return k >= 0 ? GetDaysOfMonthAt(k, days) : FALSE;
}

BOOL QD_DataBase::GetFirstDayOfMonthAt(i32 index, std::string* out) {
  if (out == nullptr) return FALSE;
  const MonthDays* e = month_index_.At(index);
  if (e == nullptr) {
    out->clear();
    return FALSE;
  }
  return e->FormatFirstDay(out);
}

BOOL QD_DataBase::GetLastDayOfMonthAt(i32 index, std::string* out) {
  if (out == nullptr) return FALSE;
  const MonthDays* e = month_index_.At(index);
  if (e == nullptr) {
    out->clear();
    return FALSE;
  }
  return e->FormatLastDay(out);
}

// Appends to the list without clearing it, so the result tells whether this call added a day. The
// date itself is excluded: for 20240315 the days from 20240316 on are added, then all recorded
// days of later months.
BOOL QD_DataBase::GetDaysAfter(u32 date, U32List* days) const {
  if (days == nullptr) return FALSE;
  const std::string date_text = DateNumberText(date);
  const std::string_view month = std::string_view(date_text).substr(0, 6);
  const int size_before = days->GetSize();
  for (i32 k = 0; k < month_index_.GetCount(); ++k) {
    const MonthDays* e = month_index_.At(k);
    // This method is const and cannot resolve a month, so entries whose days are still unsearched
    // are passed over.
    if (!e->valid) continue;
    const std::string_view key = e->Key();
    if (key < month) continue;
    for (int d = 0; d < kDaysPerEntry; ++d) {
      if (e->day_positions[d] == kDayNoRecord) continue;
      std::string day = e->DayText(d);
      if (key == month && day <= date_text) continue;
      i32 n = DateTextNumber(day);
      if (n > 0) days->Add(static_cast<u32>(n));
    }
  }
  return days->GetSize() > size_before;
}

// ---- Building the index of a large file ---------------------------------------------

i32 QD_DataBase::BuildMonthIndex() {
  ClearAll();
  if (!OpenForAccess(kInfiniteWait, FALSE)) return -1;
  const u32 off0 = record0_offset();
  if (!SeekTo(off0)) {
    CloseFile();
    return -1;
  }
  const u64 whole = WholeRecordsInFile(file_size(), off0);

  // The first used record with a date: where the index starts.
  EventItem2 first;
  u64 first_at = 0;
  for (;;) {
    // The end of the records or an empty time name ends the build with -1, whereas a name that is
    // present but no date is counted and skipped.
    first_at = ReadUsedRecord(&first, TRUE, FALSE);
    if (first_at == 0 || first.time_name.empty()) {
      CloseFile();
      return -1;
    }
    if (IsValidDateText(first.time_name)) break;
    ++load_report_.malformed_skipped;
  }
  oldest_position_ = static_cast<u32>(first_at);
  oldest_date_text_ = first.time_name.substr(0, 8);

  // The last used record with a date, read backwards in blocks.
  std::string last_name;
  {
    // If the allocation fails the loop below does not run, and the first record's name then serves
    // as the last one too.
    std::unique_ptr<RawEventRecord[]> buffer(new (std::nothrow) RawEventRecord[kLoadBlockRecords]());
    u64 end = whole;
    while (buffer && end > 0 && last_name.empty()) {
      u32 n = static_cast<u32>(std::min<u64>(kLoadBlockRecords, end));
      u64 start = end - n;
      // Moved before the read, so that a block that fails is left behind by the continue instead
      // of being tried forever.
      end = start;
      if (!SeekTo(static_cast<u32>(RecordSlotOffset(off0, start))) ||
          !Read(buffer.get(), n * static_cast<u32>(kRawEventRecordSize))) {
        ++load_report_.failed_reads;
        continue;
      }
      for (u32 k = n; k-- > 0;) {
        if (buffer[k].state == kEventDeleted) continue;
        std::string t = RecordTimeName(buffer[k]);
        if (IsValidDateText(t)) {
          last_name = t;
          break;
        }
      }
    }
    if (last_name.empty()) last_name = first.time_name;
  }
  int first_year = 0, first_month = 0, last_year = 0, last_month = 0;
  ParseMonthText(first.time_name, &first_year, &first_month);
  ParseMonthText(last_name, &last_year, &last_month);

  // FindMonthStart works on record numbers, not byte positions: a record three record sizes after
  // off0 has number 3.
  const i32 first_index = static_cast<i32>((oldest_position_ - off0) / kRawEventRecordSize);
  const i32 high = static_cast<i32>(whole) - 1;
  int year = first_year;
  int month = first_month;
  // The step limit bounds the walk whatever the two dates are. From 202311 to 202402 it tries four
  // months, and a month without a usable record gets no entry.
  for (int step = 0; step < kMaxIndexMonths; ++step) {
    MonthDays entry;
    if (FindMonthStart(MonthKey(year, month), &entry, first_index, high, FALSE)) month_index_.Add(entry);
    if (year >= last_year && month >= last_month) break;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  const i32 result = DateTextNumber(last_name);
  CloseFile();
  // Runs after CloseFile because ResolveMonthDays opens and closes the file itself. Going from
  // last to first, the following month is already resolved when its position is taken as a bound.
  for (i32 k = month_index_.GetCount() - 1; k >= 0; --k) {
    ResolveMonthDays(std::string(month_index_.At(k)->Key()));
  }
  ++generation_;
  return result;
}

// Bisects record numbers: with 0 to 9 it probes 4, and a later key continues in 5 to 9. The hit is
// whichever used record of the month a probe lands on, so first_day is that record's day;
// ResolveMonthDays searches on both sides of it.
BOOL QD_DataBase::FindMonthStart(const std::string& key, MonthDays* out, i32 low, i32 high, BOOL right_only) {
  if (out == nullptr || low > high || low < 0) return FALSE;
  const i32 mid = (low + high) >> 1;
  const u32 p = static_cast<u32>(RecordSlotOffset(record0_offset(), static_cast<u64>(mid)));
  RawEventRecord record;
  if (!ReadRecordAt(p, &record)) return FALSE;
  // Probes also feed the newest time and position, but leave newest_repeat_flag_ alone.
  TrackNewest(record, p, false);
  const std::string t = RecordTimeName(record);
  const std::string prefix = t.substr(0, key.size());
  if (prefix == key) {
    const int day = DayOfDateText(t);
    // A deleted record, or one without a proper day, still shows that the month lies here, so the
    // search goes on around it.
    if (record.state != kEventDeleted && day > 0) {
      out->Clear();
      out->first_day = static_cast<u32>(day);
      out->month_position = p;
      out->SetKey(t);
      return TRUE;
    }
    if (!right_only && low <= mid - 1 && FindMonthStart(key, out, low, mid - 1, FALSE)) return TRUE;
    if (mid + 1 <= high) return FindMonthStart(key, out, mid + 1, high, TRUE);
    return FALSE;
  }
  if (prefix < key && mid + 1 <= high) return FindMonthStart(key, out, mid + 1, high, FALSE);
  if (prefix > key && mid - 1 >= low) return FindMonthStart(key, out, low, mid - 1, FALSE);
  return FALSE;
}

// The same bisection over byte positions. The key may be a day or a whole time name, since only
// its own length is compared. A failed read ends the branch with -1.
i32 QD_DataBase::FindRecordByTime(const std::string& key, i32 low, i32 high, BOOL right_only) {
  if (low < 0 || high < low) return -1;
  // Signed, so that mid - step may fall below zero and still compare as less than low; unsigned
  // arithmetic would wrap.
  const i32 step = static_cast<i32>(kRawEventRecordSize);
  // Whole records are counted before halving, which keeps mid on the record grid as long as low is
  // on it: five records apart, mid is low plus two records.
  const i32 mid = low + ((high - low) / step / 2) * step;
  RawEventRecord record;
  if (!ReadRecordAt(static_cast<u32>(mid), &record)) return -1;
  TrackNewest(record, static_cast<u32>(mid), false);
  const std::string t = RecordTimeName(record);
  const std::string prefix = t.substr(0, key.size());
  if (prefix == key) {
    if (record.state != kEventDeleted) return mid;
    if (!right_only && low <= mid - step) {
      i32 r = FindRecordByTime(key, low, mid - step, FALSE);
      if (r >= 0) return r;
    }
    if (mid + step <= high) return FindRecordByTime(key, mid + step, high, TRUE);
    return -1;
  }
  if (prefix < key && mid + step <= high) return FindRecordByTime(key, mid + step, high, FALSE);
  if (prefix > key && mid - step >= low) return FindRecordByTime(key, low, mid - step, FALSE);
  return -1;
}

// A result of 0 or more means the month is known, not that its days were found: it is also
// returned when the file cannot be opened. -1 is for a text that is no month or a month not
// indexed.
i32 QD_DataBase::ResolveMonthDays(const std::string& month_text) {
  int year, month;
  if (!ParseMonthText(month_text, &year, &month)) return -1;
  const i32 k = FindMonth(month_text.substr(0, 6), 0, -1);
  if (k < 0) return -1;
  MonthDays e = month_index_.CopyAt(k);
  // The valid test comes first, so a resolved month neither opens the file nor owes a CloseFile.
  if (e.valid || !OpenForAccess(kInfiniteWait, FALSE)) return k;
  const u32 off0 = record0_offset();
  const u32 last = LastRecordPosition();
  // Bounds on the record grid: marker positions (1, 32) and anything off the
  // grid are moved onto it, so that no probe reads across two records.
  auto on_grid = [&](u32 p) -> u32 {
    if (p < off0) return off0;
    if (p > last) return last;
    return off0 + (p - off0) / kRawEventRecordSize * kRawEventRecordSize;
  };
  auto bound_of = [&](const MonthDays* other) -> u32 {
    // A resolved neighbour offers its last day; an unresolved one has only the position of its
    // month.
    int d = other->LastDayIndex();
    return on_grid(d >= 0 ? other->day_positions[d] : other->month_position);
  };
  const u32 lower = k == 0 ? off0 : bound_of(month_index_.At(k - 1));
  const u32 upper = k == month_index_.GetCount() - 1 ? last : bound_of(month_index_.At(k + 1));
  const u32 month_position = on_grid(e.month_position);
  u32 left = lower;
  u32 probe = month_position;
  for (int d = 1; d <= kDaysPerEntry; ++d) {
    const std::string t = e.DayText(d - 1);
    if (t < oldest_date_text_) continue;
    // With first_day 12, days 1 to 11 are searched between left and month_position, and days after
    // 12 between probe and upper. Each find moves its lower bound up, so the next day searches a
    // shorter stretch; this relies on records being in time order.
    if (static_cast<u32>(d) < e.first_day) {
      i32 r = FindRecordByTime(t, static_cast<i32>(left), static_cast<i32>(month_position), FALSE);
      if (r >= 0) {
        left = static_cast<u32>(r);
        e.day_positions[d - 1] = static_cast<u32>(r);
      }
    } else if (static_cast<u32>(d) > e.first_day) {
      i32 r = FindRecordByTime(t, static_cast<i32>(probe), static_cast<i32>(upper), FALSE);
      if (r >= 0) {
        probe = static_cast<u32>(r);
        e.day_positions[d - 1] = static_cast<u32>(r);
      }
    } else {
      // The stored position is kept as it is, not the one moved onto the grid.
      e.day_positions[d - 1] = e.month_position;
    }
  }
  // Set even when some days were not found, so they are not searched for again on every call. The
  // work was done on a copy, and SetAt makes it visible.
  e.valid = 1;
  month_index_.SetAt(k, e);
  ++generation_;
  CloseFile();
  return k;
}
