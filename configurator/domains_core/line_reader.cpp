#include "configurator/domains_core/line_reader.h"

#include <algorithm>

namespace tolva {

LineReader::LineReader(const QByteArray& text, qsizetype maxLineBytes)
    : text_(text), maxLineBytes_(maxLineBytes) {}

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
    line = text_.mid(offset_, std::min(contentEnd - offset_, maxLineBytes_));
    offset_ = feed < 0 ? text_.size() : feed + 1;
    ++lines_;
    return true;
}

}  // namespace tolva
