#pragma once
// Composes the text of one HTTP/1.0 request. The header set imitates a desktop web browser and
// differs between POST and every other method. No I/O: the exchange sends what this returns.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvic {

// Buffers of the request, terminator included: a request that does not fit is refused, never cut.
inline constexpr std::size_t kRequestBufferSize = 4100;
inline constexpr std::size_t kPathBufferSize = 256;
inline constexpr std::size_t kRefererBufferSize = 256;

struct RequestParts {
    std::string_view method;      // "GET ", "POST ", written unchanged at the start
    std::string_view path;        // starts with "/", may carry "?query"
    std::string_view credential;  // Base64 Basic credential, empty for none
    std::string_view data;        // the POST body, sent as given
    std::string_view targetHost;  // host with optional ":port"
    bool useTls = false;
    // A request a profile composes itself (header=, body=): the request line, the Basic
    // credential, the User-Agent line, these header lines as given, Host and, when a body is sent
    // or the method is not GET, Content-Length; then `data` as the body, whatever the method.
    bool composed = false;
    std::span<const std::string> headers{};  // "Name: value" lines without their line ends
};

// A composed request carries at most this many header lines of its own.
inline constexpr std::size_t kHeaderLineLimit = 8;

// The parts of a request, one a profile composes itself when `ownHeaders` is given.
inline RequestParts PartsOf(std::string_view method, std::string_view path,
                            std::string_view credential, std::string_view data,
                            std::string_view targetHost, bool useTls,
                            std::optional<std::span<const std::string>> ownHeaders) {
    RequestParts parts{method, path, credential, data, targetHost, useTls};
    if (ownHeaders) {
        parts.composed = true;
        parts.headers = *ownHeaders;
    }
    return parts;
}

// Why the request must not be sent (a line break or NUL that would add header lines, or a text
// longer than its buffer), or an empty text when it may be sent.
std::string_view RequestRefusal(const RequestParts& parts);

// The request text, or nothing when RequestRefusal has a reason.
std::optional<std::string> ComposeRequest(const RequestParts& parts);

// The path as debug mode shows it: the query after "?" replaced by asterisks.
std::string MaskedPath(std::string_view path);

// The request as debug mode shows it: credential, query, body and the values of a composed
// request's own header lines (a token stands there) replaced by asterisks.
std::string MaskedRequest(const RequestParts& parts);

}  // namespace zorvic
