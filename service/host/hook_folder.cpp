#include "service/host/hook_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/unique_fd.h"

namespace zorvic {

namespace {

constexpr uid_t kRootUid = 0;
constexpr std::array<std::string_view, 4> kIgnoredSuffixes = {".dpkg-old", ".dpkg-new",
                                                              ".dpkg-dist", ".dpkg-tmp"};

bool IsRootsAlone(const struct stat& info) {
    return info.st_uid == kRootUid && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string HookFolderPath() {
    const char* relocated = std::getenv(kHookFolderVariable);
    return relocated != nullptr && *relocated != '\0' ? std::string(relocated)
                                                      : std::string(kHookFolder);
}

bool IsIgnoredHookName(std::string_view name) {
    if (name.empty() || name.starts_with('.') || name.ends_with('~') ||
        name.find(".ucf-") != std::string_view::npos) {
        return true;
    }
    return std::any_of(kIgnoredSuffixes.begin(), kIgnoredSuffixes.end(),
                       [name](std::string_view suffix) { return name.ends_with(suffix); });
}

HookListing ListHooks(const std::string& folder) {
    HookListing listing;
    listing.path = folder;
    tamsel::platform::UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        struct stat info {};
        if (errno != ENOENT || ::lstat(folder.c_str(), &info) == 0) {
            listing.folder = HookListing::Folder::kUnsafe;  // a link, a file, or unreadable
        }
        return listing;
    }
    struct stat folderInfo {};
    if (::fstat(fd.get(), &folderInfo) != 0 || !IsRootsAlone(folderInfo)) {
        listing.folder = HookListing::Folder::kUnsafe;
        return listing;
    }
    listing.folder = HookListing::Folder::kUsable;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)));
    if (!dir) {
        return listing;
    }
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir.get())) {
        std::string_view name(item->d_name);
        if (!IsIgnoredHookName(name)) {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());  // byte order: char_traits<char> compares as unsigned
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
            continue;  // a link, FIFO, folder or a file nobody may run: no hook
        }
        if (!IsRootsAlone(info)) {
            listing.unsafe.push_back(name);
        } else if (listing.hooks.size() < kHookLimit) {
            listing.hooks.push_back(name);
        } else {
            ++listing.leftOut;
        }
    }
    return listing;
}

}  // namespace zorvic
