#include "service/common/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/unique_fd.h"

#include "service/common/clock.h"
#include "service/common/console.h"
#include "service/common/date_text.h"
#include "service/common/service_state.h"

namespace zorvic {

namespace {

// The log file path is composed in a 256-byte buffer: at most 255 characters, so mPath may hold
// at most 241 ("log/" + "YYMMDD" + ".log" take 14). A longer path is not written.
constexpr std::size_t kMaxLogPath = 255;

// Opens the log folder, which must be a real folder (not a link to one), and in it the day's file
// for appending: never through a link, never a FIFO or device (which could block or swallow the
// line), created when missing.
tamsel::platform::UniqueFd OpenDayFile(const std::string& folder, const std::string& name) {
    using tamsel::platform::UniqueFd;
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        return UniqueFd();
    }
    UniqueFd file(::openat(dir.get(), name.c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           0666));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return UniqueFd();
    }
    return file;
}

// Appends the line in one write. A short write (a nearly full disk) is cut back off, so the file
// never holds part of a line that the next line would be glued to.
void AppendLine(int fd, std::string_view line) {
    ssize_t written = 0;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written > 0 && static_cast<std::size_t>(written) < line.size()) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= written) {
            (void)::ftruncate(fd, end - written);
        }
    }
}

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
        const std::size_t slash = path.rfind('/');
        tamsel::platform::UniqueFd file =
            OpenDayFile(path.substr(0, slash), path.substr(slash + 1));
        if (file) {
            AppendLine(file.get(), line);
        }
    } catch (...) {
        // A line that cannot be built (out of memory) is dropped.
    }
}

}  // namespace zorvic
