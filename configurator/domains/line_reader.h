#pragma once

#include <QByteArray>

namespace tolva {

// Pieces of a table line and of a profile line: a line longer than this is read as several.
inline constexpr qsizetype kTableLinePieceBytes = 1023;
inline constexpr qsizetype kProfileLinePieceBytes = 255;

// Hands out the lines of a text held in memory one at a time, as a reader with a buffer of a
// fixed size does: a line is cut at its line feed (a CR before it is dropped, so CR LF and LF
// read alike) and a line that does not fit is handed out in pieces, each taken as a line.
class LineReader {
  public:
    LineReader(const QByteArray& text, qsizetype maxPieceBytes);

    // The next piece; false at the end of the text.
    bool Next(QByteArray& line);

    // Offset of the first byte not yet handed out.
    qsizetype Offset() const { return offset_; }

  private:
    const QByteArray& text_;
    qsizetype maxPieceBytes_;
    qsizetype offset_ = 0;
};

}  // namespace tolva
