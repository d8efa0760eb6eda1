// The user's date and time texts through the C library's locale (the LC_TIME
// category the host program chose with setlocale; "C" unless it chose one).
#pragma once

#include <string>

namespace plat {

// The short date of the locale, as strftime "%x" writes it (in the "C" locale
// "01/31/24"). An invalid date (month outside 1-12, day outside 1 to the month's
// last day, year outside 1..9999) gives the empty text. At most 259 characters.
std::string FormatShortDate(int year, int month, int day);

// The time of day in 24-hour form without a time marker, "%H:%M:%S". A time
// outside 00:00:00 .. 23:59:59 gives the empty text.
std::string FormatTime24(int hour, int minute, int second);

}  // namespace plat
