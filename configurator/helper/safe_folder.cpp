#include "configurator/helper/safe_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tolva::helper {

namespace {

namespace tp = tamsel::platform;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

std::vector<std::string> NamesOf(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string name = path.substr(start, slash - start);
        if (!name.empty() && name != ".") {
            names.push_back(std::move(name));
        }
        start = slash + 1;
    }
    return names;
}

// Whether a folder is root's, and writable by root alone (or sticky, where that is allowed).
bool IsRootsFolder(int fd, bool stickyWillDo, const std::string& shown, std::string& why) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = shown + ": " + std::strerror(errno);
        return false;
    }
    if (info.st_uid != 0) {
        why = shown + ": not owned by root";
        return false;
    }
    if ((info.st_mode & kWritableByOthers) != 0 && !(stickyWillDo && (info.st_mode & S_ISVTX))) {
        why = shown + ": writable by users other than root";
        return false;
    }
    return true;
}

}  // namespace

bool IsRootsAlone(int fd, const std::string& shown, std::string& why) {
    return IsRootsFolder(fd, false, shown, why);
}

tp::UniqueFd OpenRootsFolder(const std::string& path, std::string& why) {
    if (!path.starts_with('/')) {
        why = path + ": not an absolute folder";
        return {};
    }
    const std::vector<std::string> names = NamesOf(path);
    tp::UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string shown = "/";
    if (!folder || !IsRootsFolder(folder.get(), !names.empty(), shown, why)) {
        return {};
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        shown = (shown == "/" ? shown : shown + "/") + names[i];
        tp::UniqueFd next(::openat(folder.get(), names[i].c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            why = shown + (errno == ELOOP || errno == ENOTDIR
                               ? ": a link or not a folder"
                               : ": " + std::string(std::strerror(errno)));
            return {};
        }
        const bool last = i + 1 == names.size();
        if (!IsRootsFolder(next.get(), !last, shown, why)) {
            return {};
        }
        folder = std::move(next);
    }
    return folder;
}

std::string OwnFolder() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    std::string program(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = program.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : program.substr(0, slash);
}

}  // namespace tolva::helper
