#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/unnamed_file.h"
#include "platform/write_all.h"

namespace tamsel::platform {

namespace {

constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kStringPrefix = "sz:";
constexpr std::size_t kDwordHexDigits = 8;
constexpr mode_t kKeyMode = 0755;
constexpr mode_t kValueMode = 0644;

std::atomic<int> gOpenFaults{0};

struct StoredValue {
    DWORD type = REG_NONE;
    std::string bytes;  // REG_SZ: the text; REG_DWORD: 4 little-endian bytes
};

bool WantsWrite(REGSAM access) {
    return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
}

// Splits "A\B/C" into parts; nullopt when a part is empty, "." or "..".
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view subKey) {
    std::vector<std::string> parts;
    if (subKey.empty()) {
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = subKey.find_first_of("\\/", start);
        std::string_view part = subKey.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        parts.emplace_back(part);
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool IsValidValueName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string JoinPath(const std::string& base, const std::vector<std::string>& parts) {
    std::string path = base;
    for (const auto& part : parts) {
        if (!path.empty()) {
            path += '/';
        }
        path += part;
    }
    return path;
}

std::string FolderOf(const std::string& keyPath) {
    std::string folder = RegistryRootFolder();
    if (!keyPath.empty()) {
        folder += '/';
        folder += keyPath;
    }
    return folder;
}

// Whether this process may change what a folder holds (add, replace or remove its entries), as
// the file system judges it for the effective user: permission bits, read-only mounts and all.
LONG MayChangeFolder(const std::string& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return static_cast<LONG>(Win32FromErrno(errno));
    }
    return ERROR_SUCCESS;
}

std::string ParentFolder(const std::string& folder) {
    std::size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

bool IsFolder(const std::string& path, LONG& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = (errno == ENOENT || errno == ENOTDIR) ? ERROR_FILE_NOT_FOUND
                                                      : static_cast<LONG>(Win32FromErrno(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    return true;
}

LONG ReadWholeFile(const std::string& path, std::string& content) {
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

// Parses a value file; one trailing LF or CR LF is ignored.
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

// Makes one folder readable by everyone, whatever the process's umask. False with errno set when
// it could not be made; an existing folder is no failure and keeps its mode.
bool MakeKeyFolder(const std::string& folder, bool& created) {
    created = false;
    if (::mkdir(folder.c_str(), kKeyMode) != 0) {
        return errno == EEXIST;
    }
    created = true;
    return ::chmod(folder.c_str(), kKeyMode) == 0;
}

// Makes the root folder and any of its missing parents (a fresh machine has no /etc/tamsel).
LONG MakeRootFolder(const std::string& root) {
    for (std::size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
        std::string folder = root.substr(0, slash);
        bool created = false;
        if (!MakeKeyFolder(folder, created)) {
            return static_cast<LONG>(Win32FromErrno(errno));
        }
        if (slash == std::string::npos) {
            return ERROR_SUCCESS;
        }
    }
}

LONG MakeFolders(const std::string& root, const std::vector<std::string>& parts, bool& created) {
    created = false;
    std::string path = root;
    if (LONG made = MakeRootFolder(root); made != ERROR_SUCCESS) {
        return made;
    }
    for (const auto& part : parts) {
        path += '/';
        path += part;
        bool made = false;
        if (!MakeKeyFolder(path, made)) {
            return static_cast<LONG>(Win32FromErrno(errno));
        }
        created = created || made;
    }
    return ERROR_SUCCESS;
}

}  // namespace

RegKey::RegKey(RegKey&& other) noexcept
    : path_(std::move(other.path_)),
      access_(other.access_),
      open_(other.open_),
      predefined_(other.predefined_) {
    other.open_ = false;
    other.predefined_ = false;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
        access_ = other.access_;
        open_ = other.open_;
        predefined_ = other.predefined_;
        other.open_ = false;
        other.predefined_ = false;
    }
    return *this;
}

RegKey RegKey::Root() {
    RegKey key;
    key.access_ = KEY_ALL_ACCESS;
    key.open_ = true;
    key.predefined_ = true;
    return key;
}

RegKey RegKey::Opened(std::string path, REGSAM access) {
    RegKey key;
    key.path_ = std::move(path);
    key.access_ = access;
    key.open_ = true;
    return key;
}

std::string RegistryRootFolder() {
    const char* relocated = std::getenv("TAMSEL_REGISTRY");
    if (relocated != nullptr && *relocated != '\0') {
        return relocated;
    }
    return kDefaultRegistryRoot;
}

LONG RegOpenKeyEx(const HKEY& parent, std::string_view subKey, DWORD /*options*/, REGSAM desired,
                  HKEY* result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = RegKey();
    for (int left = gOpenFaults.load(); left > 0;) {
        if (gOpenFaults.compare_exchange_weak(left, left - 1)) {
            return ERROR_INVALID_HANDLE;
        }
    }
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    auto parts = SplitKeyPath(subKey);
    if (!parts) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string path = JoinPath(parent.Path(), *parts);
    LONG error = ERROR_SUCCESS;
    if (!IsFolder(FolderOf(path), error)) {
        return error;
    }
    if (WantsWrite(desired)) {
        if (LONG allowed = MayChangeFolder(FolderOf(path)); allowed != ERROR_SUCCESS) {
            return allowed;
        }
    }
    *result = RegKey::Opened(std::move(path), desired);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(const HKEY& parent, std::string_view subKey, DWORD /*options*/, REGSAM desired,
                    HKEY* result, DWORD* disposition) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = RegKey();
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    auto parts = SplitKeyPath(subKey);
    if (!parts) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string path = JoinPath(parent.Path(), *parts);
    LONG error = ERROR_SUCCESS;
    bool exists = IsFolder(FolderOf(path), error);
    if (exists && WantsWrite(desired)) {
        if (LONG allowed = MayChangeFolder(FolderOf(path)); allowed != ERROR_SUCCESS) {
            return allowed;
        }
    }
    bool created = false;
    if (!exists) {
        auto all = SplitKeyPath(path);
        LONG made = MakeFolders(RegistryRootFolder(), *all, created);
        if (made != ERROR_SUCCESS) {
            return made;
        }
    }
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = RegKey::Opened(std::move(path), desired);
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(const HKEY& key, std::string_view valueName, DWORD* /*reserved*/, DWORD* type,
                     void* data, DWORD* dataSize) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsValidValueName(valueName) || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string content;
    LONG read = ReadWholeFile(FolderOf(key.Path()) + "/" + std::string(valueName), content);
    if (read != ERROR_SUCCESS) {
        return read;
    }
    auto value = ParseValue(content);
    if (!value) {
        return ERROR_INVALID_DATA;
    }
    if (value->type == REG_SZ) {
        value->bytes.push_back('\0');
    }
    if (type != nullptr) {
        *type = value->type;
    }
    DWORD size = static_cast<DWORD>(value->bytes.size());
    DWORD room = (dataSize != nullptr) ? *dataSize : 0;
    if (dataSize != nullptr) {
        *dataSize = size;
    }
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (size > room) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value->bytes.data(), size);
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(const HKEY& key, std::string_view valueName, DWORD /*reserved*/, DWORD type,
                   const void* data, DWORD dataSize) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsValidValueName(valueName) || (data == nullptr && dataSize != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((key.Access() & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    const char* bytes = static_cast<const char*>(data);
    std::string stored;
    if (type == REG_DWORD) {
        if (dataSize < 4) {
            return ERROR_INVALID_PARAMETER;
        }
        stored.assign(bytes, 4);
    } else if (type == REG_SZ) {
        std::string_view text(bytes == nullptr ? "" : bytes, dataSize);
        stored.assign(text.substr(0, text.find('\0')));
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    if (stored.size() > kMaxRegistryValueBytes) {
        return ERROR_INVALID_PARAMETER;
    }
    return ReplaceFileAtomically(FolderOf(key.Path()), std::string(valueName),
                                 FormatValue(type, stored));
}

LONG RegSetDwordValue(const HKEY& key, std::string_view valueName, DWORD value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    }
    return RegSetValueEx(key, valueName, 0, REG_DWORD, bytes, sizeof bytes);
}

LONG RegSetStringValue(const HKEY& key, std::string_view valueName, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    return RegSetValueEx(key, valueName, 0, REG_SZ, text.data(), static_cast<DWORD>(text.size()));
}

LONG RegDeleteValue(const HKEY& key, std::string_view valueName) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsValidValueName(valueName)) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((key.Access() & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    std::string path = FolderOf(key.Path()) + "/" + std::string(valueName);
    if (::unlink(path.c_str()) != 0) {
        return (errno == ENOENT) ? ERROR_FILE_NOT_FOUND : static_cast<LONG>(Win32FromErrno(errno));
    }
    return ERROR_SUCCESS;
}

LONG RegDeleteKey(const HKEY& parent, std::string_view subKey) {
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    auto parts = SplitKeyPath(subKey);
    if (!parts || parts->empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string folder = FolderOf(JoinPath(parent.Path(), *parts));
    LONG error = ERROR_SUCCESS;
    if (!IsFolder(folder, error)) {
        return error;
    }
    // Nothing is removed unless the whole key may go: its values and then its folder.
    for (const std::string& changed : {folder, ParentFolder(folder)}) {
        if (LONG allowed = MayChangeFolder(changed); allowed != ERROR_SUCCESS) {
            return allowed;
        }
    }
    // Values are files; a subfolder is a subkey, which a delete of this key may not take along.
    std::vector<std::string> files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return static_cast<LONG>(Win32FromErrno(errno));
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        std::string full = folder + "/" + std::string(name);
        if (::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return ERROR_ACCESS_DENIED;
        }
        files.push_back(std::move(full));
    }
    for (const auto& file : files) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            return static_cast<LONG>(Win32FromErrno(errno));
        }
    }
    if (::rmdir(folder.c_str()) != 0) {
        return static_cast<LONG>(Win32FromErrno(errno));
    }
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY& key) {
    if (!key.open_) {
        return ERROR_INVALID_HANDLE;
    }
    if (!key.predefined_) {
        key = RegKey();
    }
    return ERROR_SUCCESS;
}

void SetRegistryOpenFaultsForTest(int count) {
    gOpenFaults.store(count);
}

}  // namespace tamsel::platform
