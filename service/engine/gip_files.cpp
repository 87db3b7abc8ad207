#include "service/engine/gip_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/unnamed_file.h"
#include "platform/write_all.h"
#include "service/common/service_state.h"

namespace zorvic {

namespace {

using tamsel::platform::UniqueFd;

bool IsTemporary(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + kTempRandomLength && name.starts_with(prefix);
}

}  // namespace

UniqueFd OpenGipFolder() {
    return UniqueFd(
        ::open((mPath + "gip").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd OpenFolderAt(int folder, const std::string& name, bool create, mode_t mode) {
    if (create && ::mkdirat(folder, name.c_str(), mode) == 0) {
        // The process's umask must not decide who may read it.
        UniqueFd made(
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made && ::fchmod(made.get(), mode) == 0) {
            return made;
        }
        return UniqueFd();
    }
    return UniqueFd(
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd OpenRegularFileAt(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return UniqueFd();
    }
    return fd;
}

std::string ReadAtMost(int fd, std::size_t limit) {
    std::string text(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        ssize_t n = ::read(fd, text.data() + got, limit - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

bool ReplaceFileAt(int folder, const std::string& name, std::string_view content, mode_t mode,
                   std::string_view tempPrefix) {
    std::string temp;
    UniqueFd fd = tamsel::platform::OpenNamedTemporary(folder, std::string(tempPrefix), mode, temp);
    if (!fd) {
        return false;
    }
    bool ok = ::fchmod(fd.get(), mode) == 0 && tamsel::platform::WriteAll(fd.get(), content);
    ok = ::close(fd.release()) == 0 && ok;  // a failed close may mean a lost write
    if (ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0) {
        return true;
    }
    ::unlinkat(folder, temp.c_str(), 0);
    return false;
}

void RemoveTemporariesAt(int folder, std::string_view tempPrefix) {
    // The directory stream takes its own descriptor, so the folder's stays usable for unlinkat.
    UniqueFd copy(::dup(folder));
    std::unique_ptr<DIR, int (*)(DIR*)> list(copy ? ::fdopendir(copy.get()) : nullptr, ::closedir);
    if (!list) {
        return;
    }
    copy.release();
    while (const dirent* entry = ::readdir(list.get())) {
        if (IsTemporary(entry->d_name, tempPrefix)) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
}

}  // namespace zorvic
