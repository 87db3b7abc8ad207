#pragma once

#include <QByteArray>

namespace tolva {

// The longest line, without its line end, that the service reads whole from the table and from
// a provider profile. The configurator reads both with the same rule.
inline constexpr qsizetype kLineBytes = 1023;

// Hands out the lines of a text held in memory one at a time, as the service reads them: a line
// is cut at its line feed (a CR before it is dropped, so CR LF and LF read alike); a line longer
// than the limit keeps its first bytes and the rest up to its line end is read and dropped, so
// it never becomes the next line.
class LineReader {
  public:
    explicit LineReader(const QByteArray& text, qsizetype maxLineBytes = kLineBytes);

    // The next line; false at the end of the text.
    bool Next(QByteArray& line);

    // Offset of the first byte not yet handed out.
    qsizetype Offset() const { return offset_; }
    // How many lines have been handed out: the number of the last one, counting from 1.
    qsizetype LinesRead() const { return lines_; }

  private:
    const QByteArray& text_;
    qsizetype maxLineBytes_;
    qsizetype offset_ = 0;
    qsizetype lines_ = 0;
};

}  // namespace tolva
