#include "service/engine/text_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace zorvic {

namespace {

void CutAtNul(std::string& text) {
    if (auto nul = text.find('\0'); nul != std::string::npos) {
        text.resize(nul);
    }
}

}  // namespace

FilePtr OpenTextFile(const std::string& path) {
    tamsel::platform::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    // A regular file never blocks; the stream reads it as usual.
    if (::fcntl(fd.get(), F_SETFL, 0) != 0) {
        return nullptr;
    }
    FilePtr file(::fdopen(fd.get(), "rb"));
    if (file) {
        fd.release();
    }
    return file;
}

int TextSource::Get() {
    if (!pushedBack_.empty()) {
        int c = static_cast<unsigned char>(pushedBack_.back());
        pushedBack_.pop_back();
        return c;
    }
    if (!file_ || read_ >= kTextFileLimit) {
        return EOF;
    }
    const int c = getc_unlocked(file_.get());  // the reader owns its FILE on one thread
    read_ += c != EOF ? 1 : 0;
    return c;
}

void TextSource::Unget(int c) {
    if (c != EOF) {
        pushedBack_.push_back(static_cast<char>(c));
    }
}

PieceReader::PieceReader(const std::string& path, std::size_t pieceLimit)
    : source_(path), limit_(pieceLimit) {}

bool PieceReader::Next(std::string& piece) {
    piece.clear();
    int c = EOF;
    bool any = false;
    while (piece.size() < limit_ && (c = source_.Get()) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        piece.push_back(static_cast<char>(c));
    }
    if (c != '\n' && piece.size() == limit_) {
        // A full piece: a line end that follows at once belongs to it, not to an empty piece.
        int after = source_.Get();
        if (after == '\n') {
            if (piece.back() == '\r') {
                piece.pop_back();
            }
        } else if (after == '\r') {
            int next = source_.Get();
            if (next != '\n') {
                source_.Unget(next);
                source_.Unget(after);
            }
        } else {
            source_.Unget(after);
        }
    } else if (c == '\n' && !piece.empty() && piece.back() == '\r') {
        piece.pop_back();
    }
    CutAtNul(piece);
    return any;
}

LineReader::LineReader(const std::string& path, std::size_t lineLimit)
    : source_(path), limit_(lineLimit) {}

bool LineReader::Next(std::string& line) {
    line.clear();
    cut_ = false;
    std::size_t length = 0;
    bool any = false;
    int c = EOF;
    while ((c = source_.Get()) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        // One character more than the limit is kept, so that a CR before the line end is seen.
        if (line.size() <= limit_) {
            line.push_back(static_cast<char>(c));
        }
        ++length;
    }
    if (!any) {
        return false;
    }
    if (length == line.size() && !line.empty() && line.back() == '\r' && c == '\n') {
        line.pop_back();
        --length;
    }
    cut_ = length > limit_;
    if (line.size() > limit_) {
        line.resize(limit_);
    }
    CutAtNul(line);
    return true;
}

}  // namespace zorvic
