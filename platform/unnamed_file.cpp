#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tamsel::platform {

namespace {

constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameTries = 100;

// Links the open file `fd` as `name`. Linking a descriptor itself needs a privilege on older
// kernels; its /proc path needs none.
bool Link(int fd, int folder, const std::string& name) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, path.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

std::string TemporaryName(const std::string& prefix) {
    unsigned char random[kTemporaryRandomLength] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            break;  // the bytes left stay zero; a taken name is tried again by the caller
        }
    }
    std::string name = prefix;
    for (unsigned char byte : random) {
        name += kNameCharacters[byte % kNameCharacters.size()];
    }
    return name;
}

UniqueFd OpenUnnamedFile(int folder, const std::string& path, mode_t mode) {
    return UniqueFd(::openat(folder, path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
}

bool NoUnnamedFiles(int error) {
    // A kernel without O_TMPFILE takes it for O_DIRECTORY and refuses to open a folder for
    // writing; a file system without it says it does not support the operation.
    return error == EOPNOTSUPP || error == EISDIR;
}

UniqueFd OpenNamedTemporary(int folder, const std::string& prefix, mode_t mode, std::string& name) {
    for (int i = 0; i < kNameTries; ++i) {
        name = TemporaryName(prefix);
        UniqueFd fd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return {};
}

bool LinkUnderTemporaryName(int fd, int folder, const std::string& prefix, std::string& name) {
    for (int i = 0; i < kNameTries; ++i) {
        name = TemporaryName(prefix);
        if (Link(fd, folder, name)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

}  // namespace tamsel::platform
