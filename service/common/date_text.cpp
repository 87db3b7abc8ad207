#include "service/common/date_text.h"

#include <cstdio>
#include <cstdlib>

#include "service/common/clock.h"

namespace zorvic {

namespace {
// The largest zone offset the text can show: 23 hours 59 minutes.
constexpr long kMaxZoneMinutes = 1439;
constexpr std::size_t kDateTextBuffer = 64;
}  // namespace

const char* const kMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

long StandardOffsetMinutes() {
    ::tzset();
    // `timezone` holds the standard offset in seconds west of Greenwich.
    return -::timezone / 60;
}

std::tm GetLocalStandardTime(std::time_t when) {
    std::time_t shifted = when + StandardOffsetMinutes() * 60;
    std::tm result{};
    ::gmtime_r(&shifted, &result);
    return result;
}

std::string FormatZoneText(long minutesEast) {
    if (minutesEast == 0) {
        return "GMT";
    }
    char sign = minutesEast > 0 ? '+' : '-';
    long magnitude = std::labs(minutesEast);
    if (magnitude > kMaxZoneMinutes) {
        magnitude = kMaxZoneMinutes;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%c%02ld%02ld", sign, magnitude / 60, magnitude % 60);
    return text;
}

std::string GetDateText() {
    std::tm now = GetLocalStandardTime(CurrentTime());
    char text[kDateTextBuffer];
    std::snprintf(text, sizeof text, "%3s, %02d %3s %04d %02d:%02d:%02d %s", kDayNames[now.tm_wday],
                  now.tm_mday, kMonthNames[now.tm_mon + 1], now.tm_year + 1900, now.tm_hour,
                  now.tm_min, now.tm_sec, FormatZoneText(StandardOffsetMinutes()).c_str());
    return text;
}

}  // namespace zorvic
