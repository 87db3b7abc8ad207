#include "service/engine/text_reader.h"

namespace zorvic {

PieceReader::PieceReader(const std::string& path, std::size_t pieceLimit)
    : file_(std::fopen(path.c_str(), "rb")), limit_(pieceLimit) {}

int PieceReader::Get() {
    if (!pushedBack_.empty()) {
        int c = static_cast<unsigned char>(pushedBack_.back());
        pushedBack_.pop_back();
        return c;
    }
    return getc_unlocked(file_.get());  // the reader owns its FILE on one thread
}

void PieceReader::Unget(int c) {
    if (c != EOF) {
        pushedBack_.push_back(static_cast<char>(c));
    }
}

bool PieceReader::Next(std::string& piece) {
    piece.clear();
    if (!file_) {
        return false;
    }
    int c = EOF;
    bool any = false;
    while (piece.size() < limit_ && (c = Get()) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        piece.push_back(static_cast<char>(c));
    }
    if (c != '\n' && piece.size() == limit_) {
        // A full piece: a line end that follows at once belongs to it, not to an empty piece.
        int after = Get();
        if (after == '\n') {
            if (piece.back() == '\r') {
                piece.pop_back();
            }
        } else if (after == '\r') {
            int next = Get();
            if (next != '\n') {
                Unget(next);
                Unget(after);
            }
        } else {
            Unget(after);
        }
    } else if (c == '\n' && !piece.empty() && piece.back() == '\r') {
        piece.pop_back();
    }
    if (auto nul = piece.find('\0'); nul != std::string::npos) {
        piece.resize(nul);
    }
    return any;
}

}  // namespace zorvic
