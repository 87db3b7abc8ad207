/*
 * Each object owns one uniquely named directory until its destructor deletes it, and the file
 * helpers resolve names below it through Path. The free functions take any path: one backdates a
 * file, the other reads its time.
 */
#include "tests/support/temp_folder/temp_folder.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tamsel::test {

TempFolder::TempFolder(const char* envName) : envName_(envName) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamsel-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern holds the real name only after success.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
    if (envName_ != nullptr) {
        ::setenv(envName_, path_.c_str(), 1);
    }
}

TempFolder::~TempFolder() {
    if (envName_ != nullptr) {
        ::unsetenv(envName_);
    }
    if (!path_.empty()) {
        // With an error_code, remove_all reports a failure without throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string TempFolder::Write(const std::string& relative, const std::string& content) const {
    const std::string path = Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is destroyed, and so flushed, at the end of this statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

std::string TempFolder::Read(const std::string& relative) const {
    std::ifstream file(Path(relative), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool TempFolder::Exists(const std::string& relative) const {
    return std::filesystem::exists(Path(relative));
}

void SetFileAge(const std::string& path, std::chrono::seconds age) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    timeval times[2] = {now, now};
    // Whole seconds move and microseconds stay: 1000.25 s with an age of 60 gives 940.25 s.
    times[0].tv_sec -= age.count();
    times[1].tv_sec -= age.count();
    ::utimes(path.c_str(), times);
}

std::int64_t ModificationSeconds(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim.tv_sec;
}

}  // namespace tamsel::test
