#pragma once
// Figures of a running process read from /proc, and the activity log of a sandbox, for the
// long-run and fault tests.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zorvic::test {

// The process's resident memory in KiB (VmRSS); 0 when it cannot be read.
inline std::size_t ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

// The number of descriptors the process holds open.
inline std::size_t OpenDescriptors(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(fds, {}));
}

struct Figures {
    std::size_t residentKiB = 0;
    std::size_t descriptors = 0;
};

// The smallest figures of a few samples a little apart: a process that is busy holds the
// descriptors and buffers of one exchange for a moment; what it keeps shows in the smallest.
inline Figures SmallestFigures(pid_t pid, int samples = 20) {
    Figures smallest{~std::size_t{0}, ~std::size_t{0}};
    for (int i = 0; i < samples; ++i) {
        smallest.residentKiB = std::min(smallest.residentKiB, ResidentKiB(pid));
        smallest.descriptors = std::min(smallest.descriptors, OpenDescriptors(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return smallest;
}

// The lines of every activity log file under `base`/log, without their time stamps, in the
// order of the files' names (one file per day).
inline std::vector<std::string> ActivityLog(const std::string& base) {
    std::vector<std::string> lines;
    const std::filesystem::path folder = std::filesystem::path(base) / "log";
    if (!std::filesystem::exists(folder)) {
        return lines;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        files.push_back(file.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const std::size_t text = line.find("] ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
        }
    }
    return lines;
}

// What the activity log files under `base`/log hold, read line by line (a long run writes
// hundreds of megabytes).
struct LogSummary {
    std::size_t lines = 0;
    std::size_t torn = 0;      // lines without a time stamp, or a file not ending in a line end
    std::size_t failures = 0;  // "Fail ..." lines
};

inline LogSummary SummarizeLog(const std::string& base) {
    static const std::regex kStamp(R"(\[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2}\] )");
    LogSummary summary;
    const std::filesystem::path folder = std::filesystem::path(base) / "log";
    if (!std::filesystem::exists(folder)) {
        return summary;
    }
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            ++summary.lines;
            const bool stamped = line.size() > 23 && std::regex_match(line.substr(0, 23), kStamp);
            summary.torn += stamped ? 0 : 1;
            summary.failures += stamped && line.compare(23, 5, "Fail ") == 0 ? 1 : 0;
        }
        std::ifstream end(file.path(), std::ios::binary | std::ios::ate);
        if (end.tellg() > 0) {
            end.seekg(-1, std::ios::end);
            summary.torn += end.get() == '\n' ? 0 : 1;
        }
    }
    return summary;
}

}  // namespace zorvic::test
