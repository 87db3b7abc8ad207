#include "configurator/domains_core/word_scanner.h"

#include <limits>

namespace tolva {

bool IsWordSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsControlByte(char c) {
    constexpr unsigned char kDelete = 0x7f;
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == kDelete;
}

void WordScanner::SkipSpace() {
    while (pos_ < line_.size() && IsWordSpace(line_[pos_])) {
        ++pos_;
    }
}

std::optional<QByteArray> WordScanner::Word() {
    SkipSpace();
    const qsizetype start = pos_;
    while (pos_ < line_.size() && !IsWordSpace(line_[pos_])) {
        ++pos_;
    }
    if (pos_ == start) {
        return std::nullopt;
    }
    return line_.mid(start, pos_ - start);
}

std::optional<std::uint64_t> WordScanner::Number() {
    SkipSpace();
    qsizetype at = pos_;
    bool negative = false;
    if (at < line_.size() && (line_[at] == '+' || line_[at] == '-')) {
        negative = line_[at] == '-';
        ++at;
    }
    const qsizetype digitsStart = at;
    std::uint64_t value = 0;
    bool overflow = false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (at < line_.size() && line_[at] >= '0' && line_[at] <= '9') {
        const auto digit = static_cast<std::uint64_t>(line_[at] - '0');
        if (value > (kMax - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
        ++at;
    }
    if (at == digitsStart) {
        return std::nullopt;
    }
    pos_ = at;
    if (overflow) {
        value = kMax;
    }
    return negative ? ~value + 1 : value;
}

std::optional<std::int32_t> WordScanner::Signed() {
    const auto value = Number();
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<std::uint32_t> WordScanner::Unsigned() {
    const auto value = Number();
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

}  // namespace tolva
