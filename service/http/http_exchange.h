#pragma once
// The HTTP/1.0 exchange over the open connection: the answer files, the request, the answer.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvic {

// Opens the answer file and its ".had" header capture file (both emptied), sends the request and
// receives the answer into both. 1 only when a whole answer arrived (the peer ended the
// connection in order, after a complete status line and header block and no less body than it
// announced); else 0, with the files holding what arrived. `shownPath` is the path as debug
// texts may show it. With `ownHeaders`, the request is one a profile composes itself
// (RequestParts::composed) with those header lines.
int ExchangeHTTP(std::string_view path, std::string_view answerFile, std::string_view credential,
                 std::string_view data, std::string_view method, bool useTls,
                 std::string_view shownPath,
                 std::optional<std::span<const std::string>> ownHeaders = std::nullopt);

// Composes the request for mTargetHost, shows it masked in debug mode (with mTargetHostShown and
// `shownPath` in place of the host and path) and sends it in one write. The result of SendText;
// 0 for a request that must not be sent.
int SendRequest(std::string_view path, std::string_view credential, std::string_view data,
                std::string_view method, bool useTls, std::string_view shownPath,
                std::optional<std::span<const std::string>> ownHeaders = std::nullopt);

}  // namespace zorvic
