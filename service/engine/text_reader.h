#pragma once
// Reading the text files of the engine: the domain table, the provider profiles, the answer
// pages and the address cache. Every file is opened without blocking and read only when it is a
// regular file (a FIFO would hang the open, a device such as /dev/zero would never end), and no
// more than kTextFileLimit bytes of it are read: reading stops there as at the end of the file.
//
// CR LF and a bare LF end a line alike; the line end is not part of what a reader returns, and a
// line also ends at its first zero byte for the caller (nothing after a NUL reaches it).

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zorvic {

inline constexpr std::size_t kTextFileLimit = 16 * 1024 * 1024;

// Lines of the domain table and of the provider profiles are read whole up to this many bytes
// without their line end; the excess of a longer line is read and dropped.
inline constexpr std::size_t kWholeLineLimit = 1023;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading as described above; null when it cannot be opened or is no regular
// file.
FilePtr OpenTextFile(const std::string& path);

// The bytes of an open text file, at most kTextFileLimit of them, with characters pushed back.
class TextSource {
  public:
    explicit TextSource(const std::string& path) : file_(OpenTextFile(path)) {}

    bool IsOpen() const { return file_ != nullptr; }
    int Get();
    void Unget(int c);

  private:
    FilePtr file_;
    std::size_t read_ = 0;
    std::string pushedBack_;  // characters looked at ahead, read again first
};

// Reads pieces: each ends at a line end or when it holds its limit of characters, and a longer
// line goes on in the next piece (the answer pages are read this way).
class PieceReader {
  public:
    PieceReader(const std::string& path, std::size_t pieceLimit);

    bool IsOpen() const { return source_.IsOpen(); }

    // Fills `piece` with the next piece; false at the end of the file (or on a read error).
    bool Next(std::string& piece);

  private:
    TextSource source_;
    std::size_t limit_;
};

// Reads whole lines: a line longer than the limit gives its first `lineLimit` characters, its
// excess is dropped and LastLineCut() tells so; it never becomes the next line.
class LineReader {
  public:
    LineReader(const std::string& path, std::size_t lineLimit);

    bool IsOpen() const { return source_.IsOpen(); }

    // Fills `line` with the next line; false at the end of the file.
    bool Next(std::string& line);
    // The last line read was longer than the limit.
    bool LastLineCut() const { return cut_; }

  private:
    TextSource source_;
    std::size_t limit_;
    bool cut_ = false;
};

}  // namespace zorvic
