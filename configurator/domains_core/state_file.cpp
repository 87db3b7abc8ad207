#include "configurator/domains_core/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/unique_fd.h"

namespace tolva {

namespace {

using tamsel::platform::UniqueFd;

// Reads up to `size` bytes into `buffer`; the count read, or -1 with errno set.
qsizetype ReadUpTo(int fd, char* buffer, qsizetype size) {
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

}  // namespace

namespace {

// Opens and reads the file at `path` as ReadStateFile tells; with `tail`, its last bytes.
StateFile ReadRegularFile(const QByteArray& path, qsizetype limit, bool tail) {
    StateFile file;
    UniqueFd fd(
        ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        file.error = errno == ELOOP ? EINVAL : errno;
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.error = EINVAL;
        return file;
    }
    if (tail && info.st_size > limit && ::lseek(fd.get(), info.st_size - limit - 1, SEEK_SET) < 0) {
        file.error = errno;
        return file;
    }
    // One byte past the limit tells a file that is longer than the limit.
    file.content.resize(limit + 1);
    const qsizetype got = ReadUpTo(fd.get(), file.content.data(), limit + 1);
    if (got < 0) {
        file.error = errno;
        file.content.clear();
        return file;
    }
    file.cut = got > limit;
    file.content.resize(got);
    if (file.cut) {
        // The byte past the limit is the first one read for a tail, the last one otherwise.
        file.content = tail ? file.content.mid(1) : file.content.left(limit);
    }
    file.modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
    return file;
}

}  // namespace

StateFile ReadStateFile(const QByteArray& path, qsizetype limit) {
    return ReadRegularFile(path, limit, false);
}

StateFile ReadStateFileTail(const QByteArray& path, qsizetype limit) {
    return ReadRegularFile(path, limit, true);
}

std::optional<qint64> ParseSeconds(const QByteArray& text) {
    if (text.isEmpty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace tolva
