// Short date and 24-hour time texts over strftime and the process's C locale.
#include "platform/locale_format.h"

#include <ctime>

namespace plat {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A 29 February exists only where IsLeap holds: 2000 and 2024 have one, 1900 does not. The
  // caller must pass m in 1 to 12.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday (Sakamoto's method, Gregorian).
int WeekDay(int y, int m, int d) {
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count to the year before, so the leap day comes last. For 31 January
  // 2024, y is 2023: 2023 + 505 - 20 + 5 + 0 + 31 = 2544, and 2544 % 7 = 3, a Wednesday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

int DayOfYear(int y, int m, int d) {
  int n = d - 1;
  for (int i = 1; i < m; ++i) n += DaysInMonth(y, i);
  return n;
}

std::string Format(const char* format, const tm& parts) {
  char buf[260];
  std::size_t n = std::strftime(buf, sizeof buf, format, &parts);
  return std::string(buf, n);
}

}  // namespace

std::string FormatShortDate(int year, int month, int day) {
  // The order matters: || stops at the first test that holds, so DaysInMonth sees only months 1 to
  // 12 and stays inside its table.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::string();
  }
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  // strftime takes the weekday as given and does not work it out from the date.
  parts.tm_wday = WeekDay(year, month, day);
  parts.tm_yday = DayOfYear(year, month, day);
  parts.tm_isdst = -1;
  return Format("%x", parts);
}

std::string FormatTime24(int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::string();
  tm parts{};
  parts.tm_year = 100;
  parts.tm_mon = 0;
  parts.tm_mday = 1;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return Format("%H:%M:%S", parts);
}

}  // namespace plat
