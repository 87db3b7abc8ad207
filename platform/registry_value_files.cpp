#include "platform/registry_value_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/registry_layout.h"
#include "platform/unique_fd.h"
#include "platform/unnamed_file.h"
#include "platform/win_error.h"
#include "platform/write_all.h"

namespace tamsel::platform::registry_internal {

namespace {

constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kStringPrefix = "sz:";
constexpr std::size_t kDwordHexDigits = 8;
constexpr mode_t kValueMode = 0644;

std::optional<DWORD> ParseHex(std::string_view digits) {
    if (digits.size() != kDwordHexDigits) {
        return std::nullopt;
    }
    DWORD value = 0;
    for (char c : digits) {
        int nibble;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<DWORD>(nibble);
    }
    return value;
}

// Writes `content` to a named temporary file beside the value, then renames it over the value:
// for file systems that cannot make files without a name.
LONG ReplaceThroughNamedFile(const std::string& folder, const std::string& name,
                             const std::string& content) {
    std::string temp = folder + "/." + name + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        return static_cast<LONG>(Win32FromErrno(errno));
    }
    bool ok = ::fchmod(fd.get(), kValueMode) == 0 && WriteAll(fd.get(), content) &&
              ::fsync(fd.get()) == 0;
    int writeErrno = errno;
    fd.Close();
    if (!ok || ::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
        if (ok) {
            writeErrno = errno;
        }
        ::unlink(temp.c_str());
        return static_cast<LONG>(Win32FromErrno(writeErrno));
    }
    return ERROR_SUCCESS;
}

}  // namespace

bool IsValidValueName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

LONG ReadValueFile(const std::string& path, std::string& content) {
    // Without blocking: a FIFO in a value's place would otherwise hold the open for ever. Only
    // a regular file is a value, and it is read up to the size of the largest value.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return (errno == ENOENT) ? ERROR_FILE_NOT_FOUND : static_cast<LONG>(Win32FromErrno(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ERROR_INVALID_DATA;
    }
    content.clear();
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return static_cast<LONG>(Win32FromErrno(errno));
        }
        if (got == 0) {
            return ERROR_SUCCESS;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > kMaxRegistryValueBytes + 2) {
            return ERROR_INVALID_DATA;
        }
    }
}

std::optional<StoredValue> ParseValue(std::string_view content) {
    if (content.ends_with("\r\n")) {
        content.remove_suffix(2);
    } else if (content.ends_with('\n')) {
        content.remove_suffix(1);
    }
    StoredValue value;
    if (content.starts_with(kDwordPrefix)) {
        auto number = ParseHex(content.substr(kDwordPrefix.size()));
        if (!number) {
            return std::nullopt;
        }
        value.type = REG_DWORD;
        for (int i = 0; i < 4; ++i) {
            value.bytes.push_back(static_cast<char>((*number >> (8 * i)) & 0xFF));
        }
        return value;
    }
    if (content.starts_with(kStringPrefix)) {
        value.type = REG_SZ;
        value.bytes.assign(content.substr(kStringPrefix.size()));
        return value;
    }
    return std::nullopt;
}

std::string FormatValue(DWORD type, const std::string& bytes) {
    if (type == REG_DWORD) {
        DWORD number = 0;
        for (int i = 3; i >= 0; --i) {
            number = (number << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        }
        char hex[kDwordHexDigits + 1];
        std::snprintf(hex, sizeof hex, "%08x", number);
        return std::string(kDwordPrefix) + hex;
    }
    return std::string(kStringPrefix) + bytes;
}

// Writes `content` to a file without a name in the value's folder, then names it and renames it
// over the value: a writer that dies halfway leaves nothing behind.
LONG ReplaceFileAtomically(const std::string& folder, const std::string& name,
                           const std::string& content) {
    UniqueFd fd = OpenUnnamedFile(AT_FDCWD, folder, kValueMode);
    if (!fd) {
        return NoUnnamedFiles(errno) ? ReplaceThroughNamedFile(folder, name, content)
                                     : static_cast<LONG>(Win32FromErrno(errno));
    }
    std::string temp;
    if (::fchmod(fd.get(), kValueMode) != 0 || !WriteAll(fd.get(), content) ||
        ::fsync(fd.get()) != 0 ||
        !LinkUnderTemporaryName(fd.get(), AT_FDCWD, folder + "/." + name + ".", temp)) {
        return static_cast<LONG>(Win32FromErrno(errno));
    }
    fd.Close();
    if (::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return static_cast<LONG>(Win32FromErrno(error));
    }
    return ERROR_SUCCESS;
}

}  // namespace tamsel::platform::registry_internal
