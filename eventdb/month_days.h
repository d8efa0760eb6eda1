// The month/day index of an event database: MonthDays, one 144-byte entry per
// recorded month with a file position for every recorded day, and MonthIndex,
// the entries of one database in key order. Also the checked readers of the
// date texts that index them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/qd_types.h"

// Day positions are file positions of records; two values are markers.
inline constexpr u32 kDayNoRecord = 0;         // no recording that day
inline constexpr u32 kDayRecordedNoFile = 1;   // recorded, but no file position (media-file databases)
inline constexpr u32 kDayLiveFilePosition = 32;  // the current media file of a live database
inline constexpr int kDaysPerEntry = 31;

// Years a date text may name. Time names come from recorder clocks; a year
// outside this range is damage, and the index never iterates to reach it.
inline constexpr int kFirstPlausibleYear = 1970;
inline constexpr int kLastPlausibleYear = 2199;

// One month of the index; a plain value, copied freely.
//   0 u32 valid | 4 u32 first day | 8 u32 month position | 12 u32[31] day
//   positions | 136 char[8] key "YYYYMM" NUL-terminated
struct MonthDays {
  u32 valid;                          // 1 when the day positions are complete for the month
  u32 first_day;                      // day of month (1-31) of the record that created the entry
  u32 month_position;                 // file position of that record
  u32 day_positions[kDaysPerEntry];   // day d at index d - 1; kDayNoRecord when none
  char key[8];                        // "%04d%02d"

  MonthDays() { Clear(); }
  void Clear();

  // Index is 0-based (day - 1); out-of-range indexes are ignored.
  void SetDayPosition(int day_index, u32 position);
  u32 DayPosition(int day_index) const;
  // The highest index with a position; -1 when none or not valid.
  int LastDayIndex() const;
  // The highest index below i with a position, for 1 <= i <= 30; -1 otherwise,
  // when none, or when not valid.
  int PrevDayIndex(int i) const;
  // The lowest index above i with a position, for i below 30; -1 otherwise, when
  // none, or when not valid.
  int NextDayIndex(int i) const;
  // The day text (key + "%02d") of the first / last day with a position of a
  // valid entry; otherwise *out := empty and 0.
  BOOL FormatFirstDay(std::string* out) const;
  BOOL FormatLastDay(std::string* out) const;
  std::string GetLastDay() const;
  // Whether any day has a position.
  bool HasDays() const;
  // The key as a text (at most 6 characters).
  std::string_view Key() const;
  // Sets the key from the first 6 characters of a text.
  void SetKey(std::string_view text);
  // The day text key + "%02d" of a 0-based day index.
  std::string DayText(int day_index) const;

  static bool KeyLess(const MonthDays& a, const MonthDays& b);
};

inline constexpr std::size_t kMonthDaysSize = 144;
static_assert(sizeof(MonthDays) == kMonthDaysSize);
static_assert(std::is_trivially_copyable_v<MonthDays> && std::is_standard_layout_v<MonthDays>);
static_assert(offsetof(MonthDays, valid) == 0);
static_assert(offsetof(MonthDays, first_day) == 4);
static_assert(offsetof(MonthDays, month_position) == 8);
static_assert(offsetof(MonthDays, day_positions) == 12);
static_assert(offsetof(MonthDays, key) == 136);

// The entries of one database, ascending by key, at most one per key. Entries
// live in a vector: a pointer from First, Last or At stays valid until the next
// change of the index.
class MonthIndex {
 public:
  // Stores the entry at its key place (after entries of an equal key); its index.
  int Add(const MonthDays& entry);
  BOOL RemoveAt(int index);
  void RemoveAll() { entries_.clear(); }
  void Sort();
  MonthDays* First() { return entries_.empty() ? nullptr : &entries_.front(); }
  MonthDays* Last() { return entries_.empty() ? nullptr : &entries_.back(); }
  MonthDays* At(int index);
  const MonthDays* At(int index) const;
  // A copy, or a zero entry when out of range.
  MonthDays CopyAt(int index) const;
  BOOL SetAt(int index, const MonthDays& entry);
  int GetCount() const { return static_cast<int>(entries_.size()); }
  bool IsEmpty() const { return entries_.empty(); }
  // The index of the entry whose key is the first 6 characters of text; -1 when
  // none (binary search).
  int Find(std::string_view text) const;

 private:
  std::vector<MonthDays> entries_;
};

// ---- Date texts ----------------------------------------------------------------
// Time names and dates come from files and peers; these read their fields with
// range checks so that no field of a text indexes anything unchecked.

// Year, month and day of the first 8 characters: all digits, a plausible year,
// month 1-12, day 1-31. False (outputs untouched) otherwise.
bool ParseDateText(std::string_view text, int* year, int* month, int* day);
inline bool IsValidDateText(std::string_view text) {
  int y, m, d;
  return ParseDateText(text, &y, &m, &d);
}
// The first 6 characters as a month key: digits, a plausible year, month 1-12.
bool ParseMonthText(std::string_view text, int* year, int* month);
// The day (1-31) in characters 7-8, or -1 when they are not a valid day.
int DayOfDateText(std::string_view text);
// The date text yyyymmdd of a number, "%08d".
std::string DateNumberText(u32 ymd);
// The yyyymmdd number of the first 8 characters of a valid date text, else -1.
i32 DateTextNumber(std::string_view text);
