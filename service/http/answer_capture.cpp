#include "service/http/answer_capture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "service/common/console.h"
#include "service/http/connection.h"

namespace zorvic {

namespace {

constexpr std::string_view kStatusLineStart = "HTTP/";
constexpr std::array<std::string_view, 3> kHeaderEnds = {"\r\n\r\n", "\n\n", "\r\r"};
constexpr std::string_view kContentLengthLine = "\ncontent-length:";

// The value of the header's Content-Length line; nothing when there is none or it is no number.
std::optional<std::size_t> ContentLength(std::string_view header) {
    std::string lower(header);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t at = lower.find(kContentLengthLine);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at = lower.find_first_not_of(" \t", at + kContentLengthLine.size());
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t value = 0;
    const auto [end, error] =
        std::from_chars(lower.data() + at, lower.data() + lower.size(), value);
    if (error != std::errc{} || end == lower.data() + at) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool EndsHeaderBlock(std::string_view chunk) {
    const std::string_view text = chunk.substr(0, chunk.find('\0'));
    for (const std::string_view end : kHeaderEnds) {
        if (text.find(end) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

void AnswerShape::FindHeaderEnd(std::size_t from) {
    std::size_t best = std::string::npos;
    std::size_t length = 0;
    for (const std::string_view end : kHeaderEnds) {
        const std::size_t at = head_.find(end, from);
        if (at < best) {
            best = at;
            length = end.size();
        }
    }
    if (best == std::string::npos) {
        return;
    }
    headerLength_ = best + length;
    bodyBytes_ = head_.size() - headerLength_;
    head_.resize(headerLength_);
    contentLength_ = ContentLength(head_);
}

void AnswerShape::Add(std::string_view chunk) {
    if (headerLength_ != 0) {
        bodyBytes_ += chunk.size();
        return;
    }
    // An end split between two reads is found too: the search starts a few bytes back.
    const std::size_t from = head_.size() > 3 ? head_.size() - 3 : 0;
    head_.append(chunk);
    FindHeaderEnd(from);
}

bool AnswerShape::HeaderComplete() const {
    return headerLength_ != 0 && head_.starts_with(kStatusLineStart);
}

bool AnswerShape::BodyShort() const {
    return contentLength_ && bodyBytes_ < *contentLength_;
}

ReceivedAnswer ReceiveAnswer(AnswerFile& answer, AnswerFile& header) {
    ReceivedAnswer received;
    std::array<char, kReceiveBufferSize> buffer{};
    bool headerPhase = true;
    std::size_t total = 0;
    while (total < kAnswerLimit) {
        const std::size_t want = std::min(buffer.size(), kAnswerLimit - total);
        const int got = ReceiveData(buffer.data(), static_cast<int>(want));
        if (got <= 0) {
            received.end = got == 0 ? ReceiveEnd::kPeerClosed : ReceiveEnd::kReadFailed;
            return received;
        }
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (!answer.Write(chunk) || (headerPhase && !header.Write(chunk))) {
            DebugPrint("didn't write the answer.\n");
            received.end = ReceiveEnd::kWriteFailed;
            return received;
        }
        headerPhase = headerPhase && !EndsHeaderBlock(chunk);
        received.shape.Add(chunk);
        total += chunk.size();
    }
    DebugPrint("Answer cut at %zu bytes.\n", kAnswerLimit);
    received.end = ReceiveEnd::kLimitReached;
    return received;
}

bool IsWholeAnswer(const ReceivedAnswer& received) {
    switch (received.end) {
        case ReceiveEnd::kWriteFailed:
            return false;
        case ReceiveEnd::kReadFailed:
            DebugPrint("didn't receive the whole answer.\n");
            return false;
        case ReceiveEnd::kPeerClosed:
            if (received.shape.HeaderComplete() && received.shape.BodyShort()) {
                DebugPrint("Answer shorter than its Content-Length.\n");
                return false;
            }
            break;
        case ReceiveEnd::kLimitReached:
            break;
    }
    if (!received.shape.HeaderComplete()) {
        DebugPrint("Answer without a status line and header.\n");
        return false;
    }
    return true;
}

}  // namespace zorvic
