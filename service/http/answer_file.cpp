#include "service/http/answer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorvic {

std::optional<AnswerFile> AnswerFile::Open(const std::string& name) {
    // Never through a link planted in its place, and never a FIFO or device, which could block
    // the open or swallow the answer.
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       kAnswerFileMode));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    if ((info.st_mode & 07777) != kAnswerFileMode && ::fchmod(fd.get(), kAnswerFileMode) != 0) {
        return std::nullopt;
    }
    return AnswerFile(std::move(fd));
}

bool AnswerFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::size_t>(n);
    }
    return true;
}

bool AnswerFile::Finish() {
    if (!fd_) {
        return true;
    }
    const bool cut = ::ftruncate(fd_.get(), static_cast<off_t>(written_)) == 0;
    const bool closed = ::close(fd_.get()) == 0;
    fd_.release();
    return cut && closed;
}

}  // namespace zorvic
