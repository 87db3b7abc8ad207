#include "service/engine/echo_answer.h"

#include <algorithm>
#include <array>

#include "service/engine/global_address.h"
#include "service/engine/text_reader.h"

namespace zorvic {

namespace {

// The header block and a body at its limit fit in this many bytes; an answer that does not is
// not read further (its body is over the limit anyway).
constexpr std::size_t kEchoAnswerReadLimit = 16 * 1024;

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kTraceAddressKey = "ip";

std::string_view Trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// A key of the trace form: letters, digits, "_" and "-", at least one.
bool IsTraceKey(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// The address of a body in which every non-empty line is key=value and exactly one of them is
// ip=ADDRESS; two ip lines are ambiguous and detect nothing.
std::optional<std::string> AddressInTraceBody(std::string_view body) {
    std::optional<std::string_view> value;
    while (!body.empty()) {
        std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || !IsTraceKey(line.substr(0, equals))) {
            return std::nullopt;
        }
        if (line.substr(0, equals) == kTraceAddressKey) {
            if (value) {
                return std::nullopt;
            }
            value = line.substr(equals + 1);
        }
    }
    if (!value) {
        return std::nullopt;
    }
    return CanonicalIPv4(*value);
}

// The offset of the body: just after the first of the line-end pairs that end a header block.
std::optional<std::size_t> BodyStart(std::string_view answer) {
    static constexpr std::array<std::string_view, 3> kHeaderEnds = {"\r\n\r\n", "\n\n", "\r\r"};
    std::optional<std::size_t> start;
    for (std::string_view end : kHeaderEnds) {
        std::size_t at = answer.find(end);
        if (at != std::string_view::npos && (!start || at + end.size() < *start)) {
            start = at + end.size();
        }
    }
    return start;
}

// The whole answer; nothing when it cannot be read or is longer than kEchoAnswerReadLimit (a
// cut answer could end in what looks like an address).
std::optional<std::string> ReadAnswer(const std::string& answerFile) {
    TextSource source(answerFile);
    if (!source.IsOpen()) {
        return std::nullopt;
    }
    std::string content;
    for (int c = source.Get(); c != EOF; c = source.Get()) {
        if (content.size() == kEchoAnswerReadLimit) {
            return std::nullopt;
        }
        content.push_back(static_cast<char>(c));
    }
    return content;
}

}  // namespace

std::optional<std::string> AddressInEchoBody(std::string_view body) {
    if (body.size() > kEchoBodyLimit || body.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view bare = Trim(body);
    if (bare.find_first_of(kBlanks) == std::string_view::npos &&
        bare.find('=') == std::string_view::npos) {
        return CanonicalIPv4(bare);
    }
    return AddressInTraceBody(body);
}

std::optional<std::string> AddressInEchoAnswer(const std::string& answerFile) {
    std::string field;
    if (ReadStatusIP(answerFile, field)) {
        // A page with the form field is judged by its field alone, as it always was.
        return CanonicalIPv4(field);
    }
    std::optional<std::string> answer = ReadAnswer(answerFile);
    std::optional<std::size_t> start = answer ? BodyStart(*answer) : std::nullopt;
    if (!start) {
        return std::nullopt;
    }
    return AddressInEchoBody(std::string_view(*answer).substr(*start));
}

}  // namespace zorvic
