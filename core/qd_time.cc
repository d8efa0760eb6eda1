// QD_Time and QD_TimeRange: parsing, text forms, exact calendar arithmetic and
// differences, and the fall-back hour test over the platform clock.
#include "core/qd_time.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/locale_format.h"

namespace {

constexpr i64 kSecondsPerDay = 86400;
// FromOleDateTime writes this into the fields of a failed result. It lies outside what ValidFields
// accepts, so a value marked once also fails each later shift, and shifting back does not restore
// it.
constexpr u16 kInvalidField = 65535;

bool IsLeapYear(i64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1-12, because it indexes the table unchecked. ValidFields
// and IsInDstFallBackHour both test it first.
unsigned DaysInMonth(i64 y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29u : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
i64 DaysFromCivil(i64 y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end, where it shifts no later month.
  y -= m <= 2 ? 1 : 0;
  // One era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years; plain division would round toward zero.
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
  // 61 and so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era is 4, yoe
  // 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<i64>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same eras and March-based years; the constants of the two
// must stay in step.
void CivilFromDays(i64 z, i64* y, unsigned* m, unsigned* d) {
  z += 719468;
  const i64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take the leap days out before dividing by 365. On the last day of an era, doe
  // 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<i64>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

// 1 = Sunday .. 7 = Saturday (1970-01-01 was a Thursday).
u16 DayOfWeekOle(i64 days) {
  // Day 0 gives 4, returned as 5, Thursday. The remainder takes the sign of the dividend, so day
  // -5 gives -1, which the next line lifts to 6, returned as 7, Saturday.
  i64 w = (days + 4) % 7;
  if (w < 0) w += 7;
  return static_cast<u16>(w + 1);
}

// The range the calendar arithmetic covers: 0100-01-01 00:00:00 .. 9999-12-31 23:59:59.
const i64 kFirstSecond = DaysFromCivil(100, 1, 1) * kSecondsPerDay;
// The start of the day after the last one, less one second, so the whole of 9999-12-31 is in
// range.
const i64 kLastSecond = (DaysFromCivil(9999, 12, 31) + 1) * kSecondsPerDay - 1;

// Whether the value's date lies in 0100-01-01 .. 9999-12-31 and its time of day
// (without the milliseconds) is a real one.
bool ValidFields(const QD_Time& t) {
  // The month test must come before the call to DaysInMonth below, which uses the month as an
  // index.
  if (t.wYear < 100 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12) return false;
  if (t.wDay < 1 || t.wDay > DaysInMonth(t.wYear, t.wMonth)) return false;
  return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59;
}

// Seconds since 1970-01-01 00:00:00 of the value without its milliseconds; false
// when its date or time is not valid.
bool SerialSeconds(const QD_Time& t, i64* out) {
  // On failure the output is left untouched, so callers have to look at the result before they use
  // it.
  if (!ValidFields(t)) return false;
  *out = DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kSecondsPerDay + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  return true;
}

OleDateTime OleFromSerial(i64 s) {
  OleDateTime o;
  // The default object has valid = false, and FromOleDateTime turns that into the 65535 fields.
  if (s < kFirstSecond || s > kLastSecond) return o;
  i64 days = s / kSecondsPerDay;
  i64 rest = s % kSecondsPerDay;
  // Division truncates toward zero, so seconds before 1970 leave a negative rest. For s = -1, days
  // 0 and rest -1 become days -1 and rest 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  i64 y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  o.valid = true;
  o.year = static_cast<u16>(y);
  o.month = static_cast<u16>(m);
  o.day = static_cast<u16>(d);
  o.day_of_week = DayOfWeekOle(days);
  o.hour = static_cast<u16>(rest / 3600);
  o.minute = static_cast<u16>(rest / 60 % 60);
  o.second = static_cast<u16>(rest % 60);
  return o;
}

// Whole seconds b minus a; 0 when either has no calendar position.
i64 WholeSecondsBetween(const QD_Time& a, const QD_Time& b) {
  // The 0 for an invalid end cannot be told from two equal times; GetSpan reports validity
  // separately.
  i64 sa = 0, sb = 0;
  if (!SerialSeconds(a, &sa) || !SerialSeconds(b, &sb)) return 0;
  return sb - sa;
}

// Plain decimal conversion of text[pos, pos + len), clipped to the text: leading
// white space, an optional sign, then digits up to the first other character.
int SliceNumber(const char* text, std::size_t size, std::size_t pos, std::size_t len) {
  // A slice that starts past the end reads as 0. The test also keeps size - pos below from
  // wrapping around.
  if (pos >= size) return 0;
  const char* p = text + pos;
  const char* end = text + (size - pos < len ? size : pos + len);
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // There is no overflow check. The slices asked for in this code are at most four characters
  // long, which an int holds easily.
  int n = 0;
  while (p < end && *p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
  return negative ? -n : n;
}

// A signed slice wraps to 16 bits: "-1" becomes 65535. In a date or time-of-day field, ValidFields
// then rejects it.
u16 Field(const char* text, std::size_t size, std::size_t pos, std::size_t len) {
  return static_cast<u16>(SliceNumber(text, size, pos, len));
}

// Reads exactly 17 characters without looking for a terminator, so the caller must have checked
// the length. Characters below '0' wrap to large unsigned numbers, so one comparison rejects both
// sides of the digit range.
bool AllDigits17(const char* text) {
  unsigned bad = 0;
  for (int i = 0; i < 17; ++i) bad |= static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0') > 9 ? 1u : 0u;
  return bad == 0;
}

// Converts without checking; it relies on AllDigits17 having accepted the text.
u16 Digits(const char* p, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(p[i] - '0');
  return static_cast<u16>(v);
}

// Writes v in decimal with at least `width` digits (zero padded, as "%0*d").
char* PutNumber(char* p, unsigned v, int width) {
  // Ten places hold the largest 32-bit number, 4294967295. Digits are collected lowest first and
  // written out in reverse, and the do loop makes 0 yield one digit.
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  // Returns the position after the last digit and writes no terminator, so calls can be chained as
  // in PutStamp.
  return p;
}

void AppendNumber(std::string& out, unsigned v, int width) {
  char buf[12];
  char* end = PutNumber(buf, v, width);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// The stamp of t into buf (at least kStampBuffer bytes: 7 fields of up to 5
// digits and the terminator); returns its length.
constexpr std::size_t kStampBuffer = 36;

std::size_t PutStamp(const QD_Time& t, char* buf) {
  char* p = buf;
  p = PutNumber(p, t.wYear, 4);
  p = PutNumber(p, t.wMonth, 2);
  p = PutNumber(p, t.wDay, 2);
  p = PutNumber(p, t.wHour, 2);
  p = PutNumber(p, t.wMinute, 2);
  p = PutNumber(p, t.wSecond, 2);
  p = PutNumber(p, t.wMilliseconds, 3);
  *p = '\0';
  return static_cast<std::size_t>(p - buf);
}

// Stamps of valid values have fixed-width fields, so strcmp order is time order. A shorter text
// that is a prefix sorts first: each time on 2024-03-05 compares greater than "20240305", even
// midnight.
int CompareStamp(const QD_Time& t, const char* text) {
  char buf[kStampBuffer];
  PutStamp(t, buf);
  return std::strcmp(buf, text == nullptr ? "" : text);
}

// The dummy shown in place of the zero time: 2222-02-02 02:02:02.002.
QD_Time DummyTime() {
  QD_Time t;
  // Each field consists only of the digits 2 and 0, the two that Dashed replaces. Another digit
  // here would show through in the dashed text.
  t.wYear = 2222;
  t.wMonth = 2;
  t.wDay = 2;
  t.SetTimePart(2, 2, 2, 2);
  return t;
}

// Changes just the digits of DummyTime and keeps the locale's separators: 2222/02/02 becomes
// ----/--/--.
std::string Dashed(std::string text) {
  for (char& c : text) {
    if (c == '2' || c == '0') c = '-';
  }
  return text;
}

// Each field has 16 bits of its own, so comparing two keys compares year, then month, then day.
// The day of week is left out because its numbering depends on how the value was made.
u64 DateKey(const QD_Time& t) {
  return static_cast<u64>(t.wYear) << 32 | static_cast<u64>(t.wMonth) << 16 | t.wDay;
}

u64 TimeKey(const QD_Time& t) {
  return static_cast<u64>(t.wHour) << 48 | static_cast<u64>(t.wMinute) << 32 | static_cast<u64>(t.wSecond) << 16 |
         t.wMilliseconds;
}

}  // namespace

// ---- construction -------------------------------------------------------

void QD_Time::Init(bool now) {
  // The bool constructor initializes no field itself, so both branches must write all eight.
  if (now) {
    SetNow();
  } else {
    Clear();
  }
}

void QD_Time::SetNow() {
  // The clock is read once and all fields come from that reading; separate reads could mix two
  // moments.
  plat::LocalTime t = plat::Clock().Now();
  wYear = t.year;
  wMonth = t.month;
  wDayOfWeek = t.day_of_week;
  wDay = t.day;
  wHour = t.hour;
  wMinute = t.minute;
  wSecond = t.second;
  wMilliseconds = t.milliseconds;
}

void QD_Time::FromText(const std::string& text) { ParseText(text.data(), text.size(), this); }

void QD_Time::FromCharText(const char* text) { ParseText(text, this); }

void QD_Time::FromCharText(const char* text, std::size_t max_len) {
  ParseText(text, text == nullptr ? 0 : ::strnlen(text, max_len), this);
}

void QD_Time::FromOleDateTime(const OleDateTime& src) {
  if (!src.valid) {
    // Milliseconds are skipped here and below because OleDateTime has none. AddMillisecondsWide
    // depends on this: it stores the new milliseconds before it shifts the seconds.
    wYear = wMonth = wDayOfWeek = wDay = wHour = wMinute = wSecond = kInvalidField;
    return;
  }
  wYear = src.year;
  wMonth = src.month;
  wDayOfWeek = src.day_of_week;
  wDay = src.day;
  wHour = src.hour;
  wMinute = src.minute;
  wSecond = src.second;
}

// Every valid field set has a serial second inside [kFirstSecond, kLastSecond],
// so this is exactly ToOleDateTime().valid.
bool QD_Time::HasCalendarPosition() const { return ValidFields(*this); }

OleDateTime QD_Time::ToOleDateTime() const {
  i64 s = 0;
  if (!SerialSeconds(*this, &s)) return OleDateTime();
  // The day of week is computed afresh from the date; wDayOfWeek is not consulted.
  return OleFromSerial(s);
}

// ---- parts --------------------------------------------------------------

void QD_Time::CopyTimePart(const QD_Time& src) { SetTimePart(src.wHour, src.wMinute, src.wSecond, src.wMilliseconds); }

void QD_Time::SetTimePart(u16 hour, u16 minute, u16 second, u16 ms) {
  wHour = hour;
  wMinute = minute;
  wSecond = second;
  wMilliseconds = ms;
}

void QD_Time::CopyDatePart(const QD_Time& src) {
  wYear = src.wYear;
  wMonth = src.wMonth;
  wDay = src.wDay;
  wDayOfWeek = 0;
}

bool QD_Time::SameDate(const QD_Time& other) const { return DateKey(*this) == DateKey(other); }

bool QD_Time::SameDateYmd(const u32 ymd[3]) const {
  return ymd != nullptr && wYear == ymd[0] && wMonth == ymd[1] && wDay == ymd[2];
}

bool QD_Time::SameTime(const u32 hms[3]) const {
  return hms != nullptr && wHour == hms[0] && wMinute == hms[1] && wSecond == hms[2];
}

bool QD_Time::SameDateAsText(const std::string& text) const {
  const char* p = text.data();
  std::size_t n = text.size();
  // Compares the plain int slices without narrowing them as Field does, so a negative slice
  // matches nothing. An empty text matches a zero date.
  return wYear == SliceNumber(p, n, 0, 4) && wMonth == SliceNumber(p, n, 4, 2) && wDay == SliceNumber(p, n, 6, 2);
}

// ---- comparisons --------------------------------------------------------

bool QD_Time::operator==(const QD_Time& other) const {
  return DateKey(*this) == DateKey(other) && TimeKey(*this) == TimeKey(other);
}

bool QD_Time::operator<(const QD_Time& other) const {
  u64 a = DateKey(*this), b = DateKey(other);
  if (a != b) return a < b;
  return TimeKey(*this) < TimeKey(other);
}

// A value with only its milliseconds set is not zero, while one with only a day of week is.
bool QD_Time::IsZero() const { return DateKey(*this) == 0 && TimeKey(*this) == 0; }

bool QD_Time::LessThanText(const char* text) const { return CompareStamp(*this, text) < 0; }
bool QD_Time::GreaterThanText(const char* text) const { return CompareStamp(*this, text) > 0; }
bool QD_Time::LessOrEqualText(const char* text) const { return CompareStamp(*this, text) <= 0; }
bool QD_Time::GreaterOrEqualText(const char* text) const { return CompareStamp(*this, text) >= 0; }

// ---- text forms ---------------------------------------------------------

void QD_Time::FormatStamp(std::string& out) const {
  char buf[kStampBuffer];
  std::size_t n = PutStamp(*this, buf);
  out.assign(buf, n);
}

std::string QD_Time::ToText() const {
  char buf[kStampBuffer];
  std::size_t n = PutStamp(*this, buf);
  return std::string(buf, n);
}

void QD_Time::FormatDate(std::string& out, bool separators) const {
  out.clear();
  AppendNumber(out, wYear, 4);
  if (separators) out.push_back('/');
  AppendNumber(out, wMonth, 2);
  if (separators) out.push_back('/');
  AppendNumber(out, wDay, 2);
}

// 2024-03-05 gives 20240305. Even with 65535 in all three fields the sum fits in 32 bits.
u32 QD_Time::ToYmdNumber() const { return static_cast<u32>(wYear) * 10000u + wMonth * 100u + wDay; }

std::string QD_Time::FormatLocale(const char* pattern) const {
  std::string out;
  FormatLocaleWorker(pattern, out);
  return out;
}

void QD_Time::FormatLocaleWorker(const char* pattern, std::string& out) const {
  out.clear();
  if (pattern == nullptr) return;
  const bool zero = IsZero();
  const QD_Time& shown = zero ? DummyTime() : *this;
  for (const char* p = pattern; *p != '\0'; ++p) {
    switch (*p) {
      case 'Y':
      case 'y':
        AppendNumber(out, wYear, 4);
        break;
      // Case matters for M and m, S and s, and O and o; Y, D and H work in either case.
      case 'M':
        AppendNumber(out, wMonth, 2);
        break;
      case 'D':
      case 'd':
        AppendNumber(out, wDay, 2);
        break;
      case 'H':
      case 'h':
        AppendNumber(out, wHour, 2);
        break;
      case 'm':
        AppendNumber(out, wMinute, 2);
        break;
      case 'S':
        AppendNumber(out, wSecond, 2);
        break;
      case 's':
        AppendNumber(out, wMilliseconds, 3);
        break;
      case 'O': {
        std::string date = plat::FormatShortDate(shown.wYear, shown.wMonth, shown.wDay);
        out += zero ? Dashed(date) : date;
        break;
      }
      case 'o': {
        std::string time = plat::FormatTime24(shown.wHour, shown.wMinute, shown.wSecond);
        out += zero ? Dashed(time) : time;
        // Looking one character ahead stays inside the pattern, since the next one is at worst the
        // terminator. The 'a' is consumed for the zero time too, so it does not appear as a
        // literal.
        if (p[1] == 'a' || p[1] == 'A') {
          ++p;
          if (!zero) {
            out.push_back('.');
            AppendNumber(out, wMilliseconds, 3);
          }
        }
        break;
      }
      default:
        out.push_back(*p);
        break;
    }
  }
}

// ---- parsing ------------------------------------------------------------

void QD_Time::ParseText(const char* text, QD_Time* out) {
  ParseText(text, text == nullptr ? 0 : std::strlen(text), out);
}

void QD_Time::ParseText(const char* text, std::size_t len, QD_Time* out) {
  if (out == nullptr) return;
  QD_Time t;
  // A null text counts as length 0 whatever len says, so no slice is read from it.
  switch (text == nullptr ? 0 : len) {
    case 8:
      t.wYear = Field(text, len, 0, 4);
      t.wMonth = Field(text, len, 4, 2);
      t.wDay = Field(text, len, 6, 2);
      break;
    case 9:
      // A fixed valid date gives the time a calendar position, so it can be shifted and compared:
      // "093015250" is 2000-01-01 09:30:15.250.
      t.wYear = 2000;
      t.wMonth = 1;
      t.wDay = 1;
      t.wHour = Field(text, len, 0, 2);
      t.wMinute = Field(text, len, 2, 2);
      t.wSecond = Field(text, len, 4, 2);
      t.wMilliseconds = Field(text, len, 6, 3);
      break;
    case 17:
      if (AllDigits17(text)) {  // the common case: a well-formed stamp
        t.wYear = Digits(text, 4);
        t.wMonth = Digits(text + 4, 2);
        t.wDay = Digits(text + 6, 2);
        t.wHour = Digits(text + 8, 2);
        t.wMinute = Digits(text + 10, 2);
        t.wSecond = Digits(text + 12, 2);
        t.wMilliseconds = Digits(text + 14, 3);
        break;
      }
      // Reached when some character is not a digit. Each slice is then read leniently, so a month
      // slice of " 3" still gives 3.
      t.wYear = Field(text, len, 0, 4);
      t.wMonth = Field(text, len, 4, 2);
      t.wDay = Field(text, len, 6, 2);
      t.wHour = Field(text, len, 8, 2);
      t.wMinute = Field(text, len, 10, 2);
      t.wSecond = Field(text, len, 12, 2);
      t.wMilliseconds = Field(text, len, 14, 3);
      break;
    default:
      break;
  }
  *out = t;
}

void QD_Time::ParseDate(const std::string& text, bool separators) {
  const char* p = text.data();
  std::size_t n = text.size();
  wYear = Field(p, n, 0, 4);
  // The separators are skipped, not checked: in "2024/03/05" the month starts at character 5 and
  // the day at 8. Parts missing from a short text become 0.
  wMonth = Field(p, n, separators ? 5 : 4, 2);
  wDay = Field(p, n, separators ? 8 : 6, 2);
  wDayOfWeek = 0;
}

// ---- arithmetic ---------------------------------------------------------

void QD_Time::ShiftSeconds(i64 seconds) {
  i64 s = 0;
  if (!SerialSeconds(*this, &s)) {
    FromOleDateTime(OleDateTime());
    return;
  }
  // The shift moves the wall-clock reading and consults no zone rules, so a day is 86400 seconds
  // even across a daylight-saving change. OleFromSerial rejects a sum that leaves the calendar
  // range.
  FromOleDateTime(OleFromSerial(s + seconds));
}

// Amounts are widened before they are negated, so that INT_MIN turns into 2^31.
static i64 Magnitude(i32 n) { return n < 0 ? -static_cast<i64>(n) : n; }

// Widened before multiplying, because a large day count times 86400 does not fit in 32 bits.
void QD_Time::AddDays(i32 days) { ShiftSeconds(static_cast<i64>(days) * kSecondsPerDay); }
void QD_Time::AddMinutes(i32 minutes) { ShiftSeconds(static_cast<i64>(minutes) * 60); }
void QD_Time::AddSeconds(i32 seconds) { ShiftSeconds(seconds); }
void QD_Time::SubtractDays(i32 days) { ShiftSeconds(-static_cast<i64>(days) * kSecondsPerDay); }
void QD_Time::SubtractMinutes(i32 minutes) { ShiftSeconds(-static_cast<i64>(minutes) * 60); }
void QD_Time::SubtractSeconds(i32 seconds) { ShiftSeconds(-static_cast<i64>(seconds)); }

void QD_Time::AddMilliseconds(i32 ms) {
  if (ms < 0) {
    SubtractMillisecondsWide(static_cast<u64>(Magnitude(ms)));
  } else {
    AddMillisecondsWide(static_cast<u64>(ms));
  }
}

void QD_Time::SubtractMilliseconds(i32 ms) {
  if (ms < 0) {
    AddMillisecondsWide(static_cast<u64>(Magnitude(ms)));
  } else {
    SubtractMillisecondsWide(static_cast<u64>(ms));
  }
}

void QD_Time::AddMillisecondsWide(u64 ms) {
  // With 900 ms stored, adding 250 gives 1150: 150 is kept and one second carried. Below 1000 the
  // calendar is not touched, so even the zero time can take on a few milliseconds.
  u64 total = wMilliseconds + ms;
  if (total >= 1000) {
    wMilliseconds = static_cast<u16>(total % 1000);
    ShiftSeconds(static_cast<i64>(total / 1000));
  } else {
    wMilliseconds = static_cast<u16>(total);
  }
}

void QD_Time::SubtractMillisecondsWide(u64 ms) {
  // Enough milliseconds are stored, so nothing is borrowed and the value needs no calendar
  // position.
  if (wMilliseconds >= ms) {
    wMilliseconds = static_cast<u16>(wMilliseconds - ms);
  } else if (ms > 1000) {
    const u64 r = ms % 1000;
    // The remainder exceeds the stored milliseconds, so one more second is borrowed. 200 ms less
    // 2500: r is 500, 700 is kept and the shift is -3 seconds, together -2.3 seconds.
    if (r > wMilliseconds) {
      wMilliseconds = static_cast<u16>(wMilliseconds + 1000 - r);
      ShiftSeconds(-static_cast<i64>(ms / 1000 + 1));
    } else {
      // No extra borrow: 700 ms less 2500 keeps 200 and shifts by -2 seconds.
      ShiftSeconds(-static_cast<i64>(ms / 1000));
      wMilliseconds = static_cast<u16>(wMilliseconds - r);
    }
  } else {
    // Here ms is above the stored milliseconds and at most 1000, so one borrowed second is enough.
    // 200 less 500 gives 700, and exactly 1000 leaves the milliseconds as they were.
    ShiftSeconds(-1);
    wMilliseconds = static_cast<u16>(wMilliseconds + 1000 - ms);
  }
}

// ---- differences --------------------------------------------------------

i64 QD_Time::DiffMs(const QD_Time& other) const {
  i64 d = 0;
  // DiffMs64 computes second minus first, so the other value goes first to get this minus other.
  DiffMs64(other, *this, &d);
  return d;
}

// A text of an unsupported length parses to the zero time, and the result is then just the
// difference of the millisecond fields.
i64 QD_Time::DiffMsFromText(const std::string& text) const { return DiffMs(QD_Time(text)); }

DateTimeSpan QD_Time::GetSpan(const QD_Time& other) const {
  DateTimeSpan span;
  i64 a = 0, b = 0;
  // If either value is invalid the span keeps its defaults, 0 seconds and not valid.
  if (SerialSeconds(*this, &a) && SerialSeconds(other, &b)) {
    span.total_seconds = a - b;
    span.valid = true;
  }
  return span;
}

void DiffMs64(const QD_Time& a, const QD_Time& b, i64* out) {
  // With a null output nothing is computed. Otherwise the millisecond difference may be negative
  // and corrects the whole seconds: from 10:00:00.900 to 10:00:02.100 is 2000 + 100 - 900 = 1200.
  if (out == nullptr) return;
  *out = WholeSecondsBetween(a, b) * 1000 + static_cast<i64>(b.wMilliseconds) - a.wMilliseconds;
}

i32 DiffMs32(const QD_Time& a, const QD_Time& b) {
  i64 d = 0;
  DiffMs64(a, b, &d);
  // The range is about 24.8 days either way. 25 days are 2160000000 ms and come out as
  // -2134967296, so longer distances need DiffMs64.
  return static_cast<i32>(static_cast<u32>(static_cast<u64>(d)));
}

i32 DiffMsTexts(const std::string& text_a, const std::string& text_b) {
  return DiffMs32(QD_Time(text_a), QD_Time(text_b));
}

i32 DiffSeconds(const QD_Time& a, const QD_Time& b) {
  // Wraps in the same way, but only beyond about 68 years.
  return static_cast<i32>(static_cast<u32>(static_cast<u64>(WholeSecondsBetween(a, b))));
}

// ---- QD_TimeRange -------------------------------------------------------

QD_TimeRange QD_TimeRange::FromTexts(const std::string& text_start, const std::string& text_end) {
  QD_TimeRange r;
  r.FromTextPair(text_start, text_end);
  return r;
}

void QD_TimeRange::FromTextPair(const std::string& text_start, const std::string& text_end) {
  start.FromText(text_start);
  end.FromText(text_end);
}

// A range whose start lies after its end contains nothing.
bool QD_TimeRange::Contains(const QD_Time& t) const { return start <= t && t <= end; }

bool QD_TimeRange::ContainsDate(QD_Time t) const {
  // Giving t the start's time of day leaves the date to decide the comparison. With a start of
  // 2024-03-05 18:00, a t of 09:00 that day becomes equal to the start and is included. The same
  // is done with the end below.
  t.CopyTimePart(start);
  if (t < start) return false;
  t.CopyTimePart(end);
  return !(t > end);
}

bool QD_TimeRange::Overlaps(const QD_TimeRange& other) const {
  // Testing both directions covers the case where one range encloses the other. The ends are
  // inclusive, so ranges that share a single millisecond overlap.
  return Contains(other.start) || Contains(other.end) || other.Contains(start) || other.Contains(end);
}

// ---- daylight-saving fall-back ------------------------------------------

bool IsInDstFallBackHour(const QD_Time& t) {
  plat::ZoneRules rules;
  if (plat::Clock().GetZone(&rules) != plat::ZoneState::kStandard) return false;
  const plat::LocalTime& rule = rules.standard_date;
  // A rule month outside 1-12 ends the test here, which also keeps the month valid for DaysInMonth
  // below.
  if (rule.month < 1 || rule.month > 12 || t.wMonth != rule.month) return false;
  if (rule.day < 1 || rule.day_of_week > 6) return false;  // not a day-in-month rule

  // The rule.day-th given weekday of the month (5 = the last one), in t's year.
  const i64 first = DaysFromCivil(t.wYear, rule.month, 1);
  const unsigned first_weekday = static_cast<unsigned>(DayOfWeekOle(first) - 1);  // 0 = Sunday
  const unsigned last_day = DaysInMonth(t.wYear, rule.month);
  // Adding 7 keeps the unsigned subtraction from wrapping. For the last Sunday of October 2024,
  // the 1st is a Tuesday (2), so the first Sunday is the 6th; four weeks more is 34, and the loop
  // below steps back to 27.
  unsigned day = 1 + (rule.day_of_week + 7 - first_weekday) % 7 + (rule.day >= 5 ? 4u : rule.day - 1u) * 7;
  while (day > last_day) day -= 7;
  if (day != t.wDay) return false;

  QD_Time switch_time;
  switch_time.wYear = t.wYear;
  switch_time.wMonth = rule.month;
  switch_time.wDay = static_cast<u16>(day);
  switch_time.SetTimePart(rule.hour, rule.minute, rule.second, 0);
  QD_Time window_start = switch_time;
  // A bias of -60 moves a 03:00 switch back to 02:00, so 02:30 is inside the window. If t's year
  // has no calendar position, the start becomes 65535 fields, which sort after the switch, and the
  // range contains nothing.
  window_start.AddMinutes(rules.daylight_bias);
  return QD_TimeRange(window_start, switch_time).Contains(t);
}
