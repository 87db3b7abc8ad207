// The entry dialog's rule for the interval field: any text (UTF-8) as what the user typed.
//
// Invariants: a text is taken exactly when it is blanks or tabs, an optional sign, the ASCII
// digits of a number within 32 bits, and blanks or tabs; its value is that number.

#include <QString>
#include <optional>

#include "configurator/domains_core/entry_rules.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

std::optional<std::int32_t> Expected(const QString& text) {
    qsizetype pos = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (pos < end && blank(text[pos])) {
        ++pos;
    }
    while (end > pos && blank(text[end - 1])) {
        --end;
    }
    bool negative = false;
    if (pos < end && (text[pos] == QLatin1Char('+') || text[pos] == QLatin1Char('-'))) {
        negative = text[pos] == QLatin1Char('-');
        ++pos;
    }
    if (pos == end) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; pos < end; ++pos) {
        const char16_t c = text[pos].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
        if (value > std::int64_t{1} << 32) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tamsel::fuzz::AsText(data, size);
    const QString text = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    const std::optional<std::int32_t> parsed = tolva::ParseInterval(text);
    const std::optional<std::int32_t> expected = Expected(text);
    Check(parsed == expected, "the interval is taken exactly by the rule", input);
    return 0;
}
