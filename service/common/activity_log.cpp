#include "service/common/activity_log.h"

#include <cstdio>
#include <memory>
#include <string>

#include "service/common/clock.h"
#include "service/common/console.h"
#include "service/common/date_text.h"
#include "service/common/service_state.h"

namespace zorvic {

namespace {

// The log file path is composed in a 256-byte buffer: at most 255 characters, so mPath may hold
// at most 241 ("log/" + "YYMMDD" + ".log" take 14). A longer path is not written.
constexpr std::size_t kMaxLogPath = 255;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string LogFilePath(const std::tm& stamp) {
    char day[40];
    std::snprintf(day, sizeof day, "%02d%02d%02d", stamp.tm_year % 100, stamp.tm_mon + 1,
                  stamp.tm_mday);
    return mPath + "log/" + day + ".log";
}

std::string LogTimeStamp(const std::tm& stamp) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d", stamp.tm_mday,
                  kMonthNames[stamp.tm_mon + 1], stamp.tm_year + 1900, stamp.tm_hour, stamp.tm_min,
                  stamp.tm_sec);
    return text;
}

void WriteLog(std::string_view text) {
    try {
        std::tm now = GetLocalStandardTime(CurrentTime());
        std::string line = "[" + LogTimeStamp(now) + "] ";
        line += text;
        line += '\n';
        if (mDebug) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        std::string path = LogFilePath(now);
        if (mLogEnabled == 0 || path.size() > kMaxLogPath) {
            return;
        }
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "a"));
        if (file) {
            std::fwrite(line.data(), 1, line.size(), file.get());
        }
    } catch (...) {
        // A line that cannot be built (out of memory) is dropped.
    }
}

}  // namespace zorvic
