#include "platform/registry_key_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/registry_layout.h"
#include "platform/win_error.h"

namespace tamsel::platform::registry_internal {

namespace {

constexpr mode_t kKeyMode = 0755;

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

}  // namespace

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

LONG RemoveKeyFolder(const std::string& folder) {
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

}  // namespace tamsel::platform::registry_internal
