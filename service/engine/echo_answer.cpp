#include "service/engine/echo_answer.h"

#include <algorithm>
#include <array>

#include "service/engine/global_address.h"
#include "service/engine/text_reader.h"
#include "service/http/answer_capture.h"

namespace zorvic {

namespace {

// The HTTP client keeps no more of an answer than this; a longer file is none of its answers.
constexpr std::size_t kEchoAnswerReadLimit = kAnswerLimit;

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

// The whole answer; nothing when it cannot be read or is longer than kEchoAnswerReadLimit.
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

bool IsOkStatusLine(std::string_view answer) {
    static constexpr std::string_view kProtocol = "HTTP/";
    static constexpr std::string_view kOk = "200";
    if (!answer.starts_with(kProtocol)) {
        return false;
    }
    std::string_view line = answer.substr(0, answer.find_first_of("\r\n"));
    line.remove_prefix(kProtocol.size());
    const std::size_t space = line.find(' ');
    const std::string_view version = line.substr(0, space);
    if (space == std::string_view::npos || version.empty() ||
        !std::all_of(version.begin(), version.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return false;
    }
    const std::string_view rest = line.substr(space + 1);
    return rest.starts_with(kOk) && (rest.size() == kOk.size() || rest[kOk.size()] == ' ');
}

std::optional<std::string> AddressInEchoAnswer(const std::string& answerFile) {
    std::optional<std::string> answer = ReadAnswer(answerFile);
    if (!answer || !IsOkStatusLine(*answer)) {
        return std::nullopt;  // an error page or a redirect says nothing of this machine
    }
    std::optional<std::size_t> start = BodyStart(*answer);
    if (!start) {
        return std::nullopt;
    }
    const std::string_view body = std::string_view(*answer).substr(*start);
    std::string field;
    if (FindStatusIPInText(body, field)) {
        // A page with the form field is judged by its field alone, as it always was.
        return CanonicalIPv4(field);
    }
    return AddressInEchoBody(body);
}

}  // namespace zorvic
