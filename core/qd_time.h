// QD_Time, the one date-and-time value of the system (a local wall-clock time in
// the 16-byte SYSTEMTIME layout, copied byte for byte into messages, records and
// media chunks), QD_TimeRange, and the test for the repeated fall-back hour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/qd_types.h"

// A broken-down date and time as the calendar arithmetic produces it, the stand-in
// for the framework's OLE date-time object. The day of week counts 1 = Sunday to
// 7 = Saturday. `valid` is false for a value outside 0100-01-01 .. 9999-12-31 or
// one made from an invalid date; the other fields mean nothing then.
struct OleDateTime {
  bool valid = false;
  u16 year = 0;
  u16 month = 0;
  u16 day_of_week = 0;
  u16 day = 0;
  u16 hour = 0;
  u16 minute = 0;
  u16 second = 0;
};

// A signed span in whole seconds (the framework's date-time span). A span taken
// with an invalid end is 0 seconds and not valid.
struct DateTimeSpan {
  i64 total_seconds = 0;
  bool valid = false;

  i64 GetTotalSeconds() const { return total_seconds; }
  // The parts, each truncated toward zero and carrying the span's sign.
  i64 GetDays() const { return total_seconds / 86400; }
  int GetHours() const { return static_cast<int>((total_seconds / 3600) % 24); }
  int GetMinutes() const { return static_cast<int>((total_seconds / 60) % 60); }
  int GetSeconds() const { return static_cast<int>(total_seconds % 60); }
};

// A local date and time with milliseconds. Every field is an unsigned 16-bit
// number; the zero time (every field 0) means "no time". The day of week is
// informational only: no comparison or text form reads it. The clock writes it
// 0 = Sunday .. 6 = Saturday, parsing and CopyDatePart write 0, and every add or
// subtract writes 1 = Sunday .. 7 = Saturday.
//
// Arithmetic runs on an exact proleptic Gregorian calendar in whole seconds. A
// value whose date and time are not valid (the zero time, month 0, day 0, day past
// the month's end, hour > 23, minute or second > 59, year outside 100..9999) has
// no calendar position: adding to or subtracting from it, or an add or subtract
// that leaves that range, sets year, month, day of week, day, hour, minute and
// second to 65535 and keeps the milliseconds.
//
// Differences: a value without a calendar position counts as 0 whole seconds
// apart from the other, so the difference of two values of which one is invalid
// (for example the zero time) is the difference of their millisecond fields.
struct QD_Time {
  u16 wYear;
  u16 wMonth;
  u16 wDayOfWeek;
  u16 wDay;
  u16 wHour;
  u16 wMinute;
  u16 wSecond;
  u16 wMilliseconds;

  // The zero time.
  QD_Time() : wYear(0), wMonth(0), wDayOfWeek(0), wDay(0), wHour(0), wMinute(0), wSecond(0), wMilliseconds(0) {}
  // The current local time when `now` is true, else the zero time.
  explicit QD_Time(bool now) { Init(now); }
  // Parsed with ParseText.
  explicit QD_Time(const std::string& text) { FromText(text); }
  explicit QD_Time(const char* text) { FromCharText(text); }

  // Construction and assignment.
  void Init(bool now);
  void SetNow();
  // Parses into this value (ParseText). A null text gives the zero time. The
  // bounded form reads at most `max_len` characters, for fixed-width fields that
  // need not be terminated.
  void FromText(const std::string& text);
  void FromCharText(const char* text);
  void FromCharText(const char* text, std::size_t max_len);
  void Assign(const QD_Time& src) { *this = src; }
  // Year, month, day of week, day, hour, minute and second from `src` (65535 for
  // each when it is not valid); the milliseconds are not touched.
  void FromOleDateTime(const OleDateTime& src);
  // The calendar form of this value without its milliseconds (not valid when the
  // date or time is not valid).
  OleDateTime ToOleDateTime() const;
  // Whether the date and time without the milliseconds are valid: the same
  // answer as ToOleDateTime().valid, without building the calendar form.
  bool HasCalendarPosition() const;
  void Clear() { *this = QD_Time(); }

  // Field access.
  u16 GetHour() const { return wHour; }
  void SetHour(u16 hour) { wHour = hour; }
  u16 GetMinute() const { return wMinute; }
  void SetMinute(u16 minute) { wMinute = minute; }
  u16 GetMilliseconds() const { return wMilliseconds; }
  void SetMilliseconds(u16 ms) { wMilliseconds = ms; }

  // Parts of a value.
  void CopyTimePart(const QD_Time& src);  // hour, minute, second, milliseconds
  void SetTimePart(u16 hour, u16 minute, u16 second, u16 ms);
  void CopyDatePart(const QD_Time& src);  // year, month, day; day of week 0
  bool SameDate(const QD_Time& other) const;
  bool SameDateYmd(const u32 ymd[3]) const;  // year, month, day
  bool SameTime(const u32 hms[3]) const;     // hour, minute, second
  // Year equals the number in characters 0-3, month 4-5, day 6-7 (a slice past
  // the end of the text is empty and reads as 0).
  bool SameDateAsText(const std::string& text) const;

  // Comparisons on year, month, day, hour, minute, second, milliseconds; the day
  // of week is ignored.
  bool operator==(const QD_Time& other) const;
  bool operator!=(const QD_Time& other) const { return !(*this == other); }
  bool operator<(const QD_Time& other) const;
  bool operator>(const QD_Time& other) const { return other < *this; }
  bool operator<=(const QD_Time& other) const { return !(other < *this); }
  bool operator>=(const QD_Time& other) const { return !(*this < other); }
  bool IsZero() const;
  // This value's 17-digit stamp against `text`, byte-wise (strcmp order). A null
  // text compares as the empty text.
  bool LessThanText(const char* text) const;
  bool GreaterThanText(const char* text) const;
  bool LessOrEqualText(const char* text) const;
  bool GreaterOrEqualText(const char* text) const;

  // Text forms. The stamp is "%04d%02d%02d%02d%02d%02d%03d" (17 digits for a
  // valid value; a field beyond its width prints in full, as printf does).
  void FormatStamp(std::string& out) const;
  std::string ToText() const;
  void FormatDate(std::string& out, bool separators) const;  // "%04d/%02d/%02d" or "%04d%02d%02d"
  u32 ToYmdNumber() const;  // year * 10000 + month * 100 + day
  // Builds a text from a pattern: Y/y year, M month, D/d day, H/h hour, m minute,
  // S second, s milliseconds, O the locale's short date, o the 24-hour time of
  // day (oa / oA: with ".%03d" milliseconds); any other character stands as it
  // is. O and o show the zero time as dashes of the locale's length. A null
  // pattern gives the empty text.
  std::string FormatLocale(const char* pattern) const;
  void FormatLocaleWorker(const char* pattern, std::string& out) const;

  // Parsing by length: 8 characters YYYYMMDD; 9 hhmmssmmm on 2000-01-01; 17
  // YYYYMMDDhhmmssmmm; any other length the zero time. Each number is a plain
  // decimal conversion of its fixed slice (no digit check). The day of week is 0.
  static void ParseText(const char* text, QD_Time* out);
  static void ParseText(const char* text, std::size_t len, QD_Time* out);
  // Year from characters 0-3; month 5-6 and day 8-9 with separators (any
  // separator characters), else 4-5 and 6-7; day of week 0; the time of day stays.
  void ParseDate(const std::string& text, bool separators);

  // Arithmetic. A negative amount runs the opposite operation with its absolute
  // value. Days, minutes and seconds leave the milliseconds as they are.
  void AddDays(i32 days);
  void AddMinutes(i32 minutes);
  void AddSeconds(i32 seconds);
  void AddMilliseconds(i32 ms);
  void SubtractDays(i32 days);
  void SubtractMinutes(i32 minutes);
  void SubtractSeconds(i32 seconds);
  void SubtractMilliseconds(i32 ms);

  // Differences, this minus the other, in signed 64-bit milliseconds.
  i64 DiffMs(const QD_Time& other) const;
  i64 DiffMsFromText(const std::string& text) const;
  // This minus other in whole seconds, milliseconds ignored.
  DateTimeSpan GetSpan(const QD_Time& other) const;

 private:
  void ShiftSeconds(i64 seconds);  // by the exact calendar; 65535 fields off range
  void AddMillisecondsWide(u64 ms);
  void SubtractMillisecondsWide(u64 ms);
};

static_assert(sizeof(QD_Time) == 16, "QD_Time is the 16-byte SYSTEMTIME");
static_assert(std::is_trivially_copyable_v<QD_Time>, "QD_Time is copied byte for byte");
static_assert(std::is_standard_layout_v<QD_Time>, "QD_Time has the SYSTEMTIME layout");
static_assert(!std::is_polymorphic_v<QD_Time>, "QD_Time has no vtable");
static_assert(offsetof(QD_Time, wYear) == 0 && offsetof(QD_Time, wMonth) == 2 &&
                  offsetof(QD_Time, wDayOfWeek) == 4 && offsetof(QD_Time, wDay) == 6 &&
                  offsetof(QD_Time, wHour) == 8 && offsetof(QD_Time, wMinute) == 10 &&
                  offsetof(QD_Time, wSecond) == 12 && offsetof(QD_Time, wMilliseconds) == 14,
              "SYSTEMTIME field offsets");

// Differences "b minus a". DiffMs64 gives signed 64-bit milliseconds; DiffMs32 and
// DiffMsTexts the low 32 bits of it (DiffMsTexts on two stamp texts); DiffSeconds
// the whole seconds, wrapped to 32 bits.
void DiffMs64(const QD_Time& a, const QD_Time& b, i64* out);
i32 DiffMs32(const QD_Time& a, const QD_Time& b);
i32 DiffMsTexts(const std::string& text_a, const std::string& text_b);
i32 DiffSeconds(const QD_Time& a, const QD_Time& b);

// A start and an end time; no order is enforced (start may lie after end).
struct QD_TimeRange {
  QD_Time start;
  QD_Time end;

  QD_TimeRange() = default;  // both ends zero
  QD_TimeRange(const QD_Time& s, const QD_Time& e) : start(s), end(e) {}
  // Both ends parsed with QD_Time::ParseText.
  static QD_TimeRange FromTexts(const std::string& text_start, const std::string& text_end);
  void FromTextPair(const std::string& text_start, const std::string& text_end);
  void Set(const QD_Time& s, const QD_Time& e) { start = s; end = e; }
  void Assign(const QD_Time& s, const QD_Time& e) { Set(s, e); }
  void Clear() { start.Clear(); end.Clear(); }

  // start <= t <= end, milliseconds counted, both ends included.
  bool Contains(const QD_Time& t) const;
  // The date of t lies within [date of start, date of end], both included.
  bool ContainsDate(QD_Time t) const;
  // Start or end is the zero time.
  bool IsUnset() const { return start.IsZero() || end.IsZero(); }
  // Either range contains the other's start or end.
  bool Overlaps(const QD_TimeRange& other) const;
};

static_assert(sizeof(QD_TimeRange) == 32, "QD_TimeRange is two QD_Time");
static_assert(std::is_trivially_copyable_v<QD_TimeRange>);

// True when the machine's clock is in standard time now and `t` lies in the hour
// that repeats when the clock is set back from daylight time: on the day of the
// zone's standard-date rule in t's year, from the switch plus the daylight bias
// (minutes, usually -60) to the switch, both ends included.
bool IsInDstFallBackHour(const QD_Time& t);
