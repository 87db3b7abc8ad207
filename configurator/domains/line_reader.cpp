#include "configurator/domains/line_reader.h"

namespace tolva {

LineReader::LineReader(const QByteArray& text, qsizetype maxPieceBytes)
    : text_(text), maxPieceBytes_(maxPieceBytes) {}

bool LineReader::Next(QByteArray& line) {
    if (offset_ >= text_.size()) {
        return false;
    }
    const qsizetype feed = text_.indexOf('\n', offset_);
    const qsizetype end = feed < 0 ? text_.size() : feed;
    qsizetype contentEnd = end;
    if (feed >= 0 && contentEnd > offset_ && text_[contentEnd - 1] == '\r') {
        --contentEnd;
    }
    const qsizetype length = contentEnd - offset_;
    // A terminated line needs room for its line feed as well.
    const qsizetype room = feed < 0 ? maxPieceBytes_ : maxPieceBytes_ - 1;
    if (length > room) {
        line = text_.mid(offset_, maxPieceBytes_);
        offset_ += maxPieceBytes_;
        return true;
    }
    line = text_.mid(offset_, length);
    offset_ = feed < 0 ? text_.size() : feed + 1;
    return true;
}

}  // namespace tolva
