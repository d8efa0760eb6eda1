// MonthDays and MonthIndex, the in-memory month/day index of an event database,
// and the checked readers of date texts.
#include "eventdb/month_days.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The decimal value of n characters at text[at], or -1 when any is not a digit
// or the text is too short.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
  // A text that is too short gives the same -1 as a non-digit; the callers' range checks reject
  // both, so they need no length test of their own.
  if (text.size() < at + n) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Zeroing the whole entry is a full reset only because kDayNoRecord is 0: valid is off, the key is
// empty and no day has a position.
void MonthDays::Clear() { std::memset(this, 0, sizeof(*this)); }

void MonthDays::SetDayPosition(int day_index, u32 position) {
  if (day_index >= 0 && day_index < kDaysPerEntry) day_positions[day_index] = position;
}

u32 MonthDays::DayPosition(int day_index) const {
  return day_index >= 0 && day_index < kDaysPerEntry ? day_positions[day_index] : kDayNoRecord;
}

int MonthDays::LastDayIndex() const {
  if (!valid) return -1;
  for (int i = kDaysPerEntry - 1; i >= 0; --i) {
    // Any value but kDayNoRecord counts, so a day marked kDayRecordedNoFile is found too.
    if (day_positions[i] != kDayNoRecord) return i;
  }
  return -1;
}

int MonthDays::PrevDayIndex(int i) const {
  if (!valid || i < 1 || i > kDaysPerEntry - 1) return -1;
  for (int k = i - 1; k >= 0; --k) {
    if (day_positions[k] != kDayNoRecord) return k;
  }
  return -1;
}

int MonthDays::NextDayIndex(int i) const {
  if (!valid || i >= kDaysPerEntry - 1) return -1;
  // A negative i starts the scan at index 0, so passing -1 finds the first recorded day.
  for (int k = std::max(i + 1, 0); k < kDaysPerEntry; ++k) {
    if (day_positions[k] != kDayNoRecord) return k;
  }
  return -1;
}

BOOL MonthDays::FormatFirstDay(std::string* out) const {
  if (out == nullptr) return FALSE;
  out->clear();
  if (!valid) return FALSE;
  for (int i = 0; i < kDaysPerEntry; ++i) {
    if (day_positions[i] != kDayNoRecord) {
      *out = DayText(i);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL MonthDays::FormatLastDay(std::string* out) const {
  if (out == nullptr) return FALSE;
  out->clear();
  int i = LastDayIndex();
  if (i < 0) return FALSE;
  *out = DayText(i);
  return TRUE;
}

std::string MonthDays::GetLastDay() const {
  std::string out;
  FormatLastDay(&out);
  return out;
}

// Unlike the day searches, this ignores valid and so also answers for an entry whose days are
// incomplete.
bool MonthDays::HasDays() const {
  return std::any_of(std::begin(day_positions), std::end(day_positions), [](u32 p) { return p != kDayNoRecord; });
}

std::string_view MonthDays::Key() const { return std::string_view(key, ::strnlen(key, sizeof(key) - 1)); }

void MonthDays::SetKey(std::string_view text) {
  // The old key is wiped first so that a shorter text leaves none of its characters behind; at
  // most six are then copied, which keeps the terminating NUL.
  std::memset(key, 0, sizeof(key));
  std::memcpy(key, text.data(), std::min<std::size_t>(text.size(), 6));
}

std::string MonthDays::DayText(int day_index) const {
  char text[24];
  // Key "202403" with day_index 4 gives "20240305".
  std::snprintf(text, sizeof(text), "%.6s%02d", key, day_index + 1);
  return text;
}

// Keys are fixed-width digits, so text order is date order: "202312" sorts before "202401".
bool MonthDays::KeyLess(const MonthDays& a, const MonthDays& b) { return std::strncmp(a.key, b.key, sizeof(a.key)) < 0; }

int MonthIndex::Add(const MonthDays& entry) {
  // The binary search relies on the entries being ascending already. An equal key is not refused,
  // so a caller that wants one entry per month has to look with Find first.
  auto at = std::upper_bound(entries_.begin(), entries_.end(), entry, MonthDays::KeyLess);
  at = entries_.insert(at, entry);
  return static_cast<int>(at - entries_.begin());
}

BOOL MonthIndex::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return FALSE;
  entries_.erase(entries_.begin() + index);
  return TRUE;
}

void MonthIndex::Sort() { std::stable_sort(entries_.begin(), entries_.end(), MonthDays::KeyLess); }

MonthDays* MonthIndex::At(int index) {
  return index >= 0 && index < GetCount() ? &entries_[static_cast<std::size_t>(index)] : nullptr;
}

const MonthDays* MonthIndex::At(int index) const {
  return index >= 0 && index < GetCount() ? &entries_[static_cast<std::size_t>(index)] : nullptr;
}

MonthDays MonthIndex::CopyAt(int index) const {
  const MonthDays* e = At(index);
  return e ? *e : MonthDays();
}

BOOL MonthIndex::SetAt(int index, const MonthDays& entry) {
  // The entry is replaced in place without re-sorting; a changed key calls for Sort before the
  // next Find or Add.
  MonthDays* e = At(index);
  if (e == nullptr) return FALSE;
  *e = entry;
  return TRUE;
}

int MonthIndex::Find(std::string_view text) const {
  if (text.size() < 6) return -1;
  MonthDays probe;
  probe.SetKey(text.substr(0, 6));
  auto at = std::lower_bound(entries_.begin(), entries_.end(), probe, MonthDays::KeyLess);
  // lower_bound gives the first key not below the probe, which may be a later month: with 202401
  // and 202403 stored, "20240215" lands on 202403, and the second test turns that into -1.
  if (at == entries_.end() || MonthDays::KeyLess(probe, *at)) return -1;
  return static_cast<int>(at - entries_.begin());
}

bool ParseMonthText(std::string_view text, int* year, int* month) {
  int y = Digits(text, 0, 4);
  int m = Digits(text, 4, 2);
  if (y < kFirstPlausibleYear || y > kLastPlausibleYear || m < 1 || m > 12) return false;
  *year = y;
  *month = m;
  return true;
}

bool ParseDateText(std::string_view text, int* year, int* month, int* day) {
  int y, m;
  if (!ParseMonthText(text, &y, &m)) return false;
  int d = Digits(text, 6, 2);
  if (d < 1 || d > 31) return false;
  *year = y;
  *month = m;
  *day = d;
  return true;
}

int DayOfDateText(std::string_view text) {
  // The year and month are not looked at: "00000015" gives 15.
  int d = Digits(text, 6, 2);
  return d >= 1 && d <= 31 ? d : -1;
}

std::string DateNumberText(u32 ymd) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08u", ymd);
  return text;
}

i32 DateTextNumber(std::string_view text) {
  int y, m, d;
  if (!ParseDateText(text, &y, &m, &d)) return -1;
  // For example, 2024, 3 and 5 give 20240305.
  return y * 10000 + m * 100 + d;
}
