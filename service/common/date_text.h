#pragma once
// Local standard time (the local time with daylight saving never applied) and the date text of
// the debug start banner, e.g. "Mon, 25 Aug 2003 15:23:46 +0900".

#include <ctime>
#include <string>

namespace zorvic {

// Month abbreviations "Jan".."Dec" by month 1..12 (index 0 unused); day abbreviations by
// tm_wday 0 (Sunday)..6.
extern const char* const kMonthNames[13];
extern const char* const kDayNames[7];

// The local zone's standard offset from UTC in minutes, positive east of Greenwich, from the C
// library's rules for TZ.
long StandardOffsetMinutes();

// The local standard time at `when`: UTC shifted by the zone's standard offset.
std::tm GetLocalStandardTime(std::time_t when);

// "GMT" for 0, else a sign and four digits hhmm of the magnitude, clamped to 23:59.
std::string FormatZoneText(long minutesEast);

// "%3s, %02d %3s %04d %02d:%02d:%02d %s" of the local standard time now (29 characters with
// "GMT", 31 otherwise).
std::string GetDateText();

}  // namespace zorvic
