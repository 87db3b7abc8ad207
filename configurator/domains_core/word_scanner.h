#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace tolva {

// Takes words and decimal numbers from one line in order, as a formatted scan does: blanks,
// tabs and line ends separate words; a number is an optional sign and at least one digit and
// may be followed directly by the next word.
class WordScanner {
  public:
    explicit WordScanner(const QByteArray& line) : line_(line) {}

    std::optional<QByteArray> Word();
    std::optional<std::int32_t> Signed();
    std::optional<std::uint32_t> Unsigned();

  private:
    void SkipSpace();
    // The digits as a 64-bit pattern (negated for a leading minus), wrapped like the C
    // library's conversions.
    std::optional<std::uint64_t> Number();

    const QByteArray& line_;
    qsizetype pos_ = 0;
};

// True for the characters that separate words.
bool IsWordSpace(char c);

// True for a control character other than a tab (DEL included). The service separates the words
// of a table line by blanks, tabs and line ends alone, where a formatted scan also takes a
// vertical tab or a form feed for a blank: such characters would make the two read a line
// differently, so a table holds none of them.
bool IsControlByte(char c);

}  // namespace tolva
