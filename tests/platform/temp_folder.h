#pragma once
// A temporary folder for one test, removed with its contents afterwards; optionally named by an
// environment variable while it exists.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tamsel::test {

class TempFolder {
  public:
    explicit TempFolder(const char* envName = nullptr) : envName_(envName) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tamsel-platform-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        if (envName_ != nullptr) {
            ::setenv(envName_, path_.c_str(), 1);
        }
    }
    ~TempFolder() {
        if (envName_ != nullptr) {
            ::unsetenv(envName_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    std::string Read(const std::string& relative) const {
        std::ifstream file(*this / relative, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }
    void Write(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(*this / relative).parent_path());
        std::ofstream(*this / relative, std::ios::binary | std::ios::trunc) << content;
    }

  private:
    const char* envName_;
    std::string path_;
};

}  // namespace tamsel::test
