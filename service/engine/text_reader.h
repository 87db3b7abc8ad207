#pragma once
// Reads a text file in bounded pieces: each piece ends at a line end or when it holds its limit
// of characters, and a longer line goes on in the next piece. CR LF and a bare LF end a line
// alike; the line end is not part of the piece. A piece also ends at its first zero byte, so
// nothing after a NUL of a line reaches a caller.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zorvic {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class PieceReader {
  public:
    // Opens `path` for reading; IsOpen() tells whether that worked.
    PieceReader(const std::string& path, std::size_t pieceLimit);

    bool IsOpen() const { return file_ != nullptr; }

    // Fills `piece` with the next piece; false at the end of the file (or on a read error).
    bool Next(std::string& piece);

  private:
    int Get();
    void Unget(int c);

    FilePtr file_;
    std::size_t limit_;
    std::string pushedBack_;  // characters looked at past a full piece, read again first
};

}  // namespace zorvic
