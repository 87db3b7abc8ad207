#include "service/http/answer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvic {

std::optional<AnswerFile> AnswerFile::Open(const std::string& name) {
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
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
    // A file that cannot be cut (a pipe, a device) just keeps what was written to it.
    const bool cut = ::ftruncate(fd_.get(), static_cast<off_t>(written_)) == 0 || errno == EINVAL;
    const bool closed = ::close(fd_.get()) == 0;
    fd_.release();
    return cut && closed;
}

}  // namespace zorvic
