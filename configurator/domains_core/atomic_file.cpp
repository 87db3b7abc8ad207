#include "configurator/domains_core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "configurator/domains_core/table_access.h"
#include "platform/write_all.h"

namespace tolva {

namespace {

// The permission bits a replaced file passes on: its owner's and its group's. The file holds
// passwords, so other users never get access, whatever the old file allowed; set-user-ID,
// set-group-ID and sticky bits have no meaning for a text file and are not copied either.
constexpr mode_t kPermissionBits = 0770;
constexpr qsizetype kReadChunkBytes = 64 * 1024;

// Owns a descriptor and closes it once.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool Fail(int* error, int code) {
    if (error != nullptr) {
        *error = code;
    }
    return false;
}

// The file to be replaced, when there is one: missing is fine; a file that could not be
// rewritten in place is not replaced either, even where the folder would allow it.
bool InspectTarget(const std::string& path, std::optional<struct stat>& existing, int& error) {
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        error = errno;
        return error == ENOENT;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error = errno;
        return false;
    }
    existing = info;
    return true;
}

// Shares a new file with a group: read access for its members, given before its first byte.
// A group this process may not give the file leaves it its owner's alone.
bool ShareWithGroup(int fd, gid_t group) {
    if (::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        return errno == EPERM;
    }
    return ::fchmod(fd, kSharedTableMode) == 0;
}

// Gives the new file the owner, group and permission bits of the one it replaces.
bool TakeOverAttributes(int fd, const struct stat& existing) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        return false;
    }
    if ((own.st_uid != existing.st_uid || own.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        return false;
    }
    return ::fchmod(fd, existing.st_mode & kPermissionBits) == 0;
}

}  // namespace

std::optional<QByteArray> ReadWholeFile(const QString& path, int* error) {
    const std::string name = QFile::encodeName(path).toStdString();
    const FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) {
        Fail(error, errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        Fail(error, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        return std::nullopt;
    }
    QByteArray content;
    for (;;) {
        const qsizetype used = content.size();
        content.resize(used + kReadChunkBytes);
        const ssize_t got = ::read(fd.Get(), content.data() + used, kReadChunkBytes);
        if (got < 0 && errno == EINTR) {
            content.resize(used);
            continue;
        }
        if (got < 0) {
            Fail(error, errno);
            return std::nullopt;
        }
        content.resize(used + got);
        if (got == 0) {
            return content;
        }
    }
}

bool ReplaceFileAtomically(const QString& path, const QByteArray& content, int* error,
                           std::optional<gid_t> newFileGroup) {
    const std::string target = QFile::encodeName(path).toStdString();
    std::optional<struct stat> existing;
    int inspectError = 0;
    if (!InspectTarget(target, existing, inspectError)) {
        return Fail(error, inspectError);
    }
    std::string temporary = target + ".XXXXXX";
    // mkstemp creates the file with mode 0600.
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.Get() < 0) {
        return Fail(error, errno);
    }
    const bool attributed = existing       ? TakeOverAttributes(fd.Get(), *existing)
                            : newFileGroup ? ShareWithGroup(fd.Get(), *newFileGroup)
                                           : true;
    const std::string_view bytes(content.constData(), static_cast<std::size_t>(content.size()));
    const bool written =
        attributed && tamsel::platform::WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
    const int writeError = errno;
    if (!written || !fd.Close() || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int failure = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return Fail(error, failure);
    }
    return true;
}

}  // namespace tolva
