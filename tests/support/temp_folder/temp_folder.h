#pragma once
// A temporary folder for one test, removed with everything in it afterwards; optionally named by
// an environment variable while it exists (TAMSEL_REGISTRY, TAMSEL_SYSTEMD_UNIT_DIR, ...).

#include <chrono>
#include <cstdint>
#include <string>

namespace tamsel::test {

class TempFolder {
  public:
    explicit TempFolder(const char* envName = nullptr);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing "/"; empty when it could not be made.
    const std::string& path() const { return path_; }
    // The folder with a trailing "/", as zorvic's base folder mPath holds it.
    std::string Base() const { return path_ + "/"; }
    // A path below the folder.
    std::string Path(const std::string& relative) const { return path_ + "/" + relative; }
    std::string operator/(const std::string& relative) const { return Path(relative); }

    // Writes a file below the folder (making its folders), whole; returns its path.
    std::string Write(const std::string& relative, const std::string& content) const;
    // A file's whole content; empty when it cannot be read.
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

  private:
    const char* envName_;
    std::string path_;
};

// Sets a file's access and modification times `age` before now.
void SetFileAge(const std::string& path, std::chrono::seconds age);

// A file's modification time in whole seconds since the epoch.
std::int64_t ModificationSeconds(const std::string& path);

}  // namespace tamsel::test
