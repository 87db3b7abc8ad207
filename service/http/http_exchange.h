#pragma once
// The HTTP/1.0 exchange over the open connection: the answer files, the request, the answer.

#include <string_view>

namespace zorvic {

// Opens the answer file and its ".had" header capture file (both emptied), sends the request and
// receives the answer into both. 1 when the answer was read to its end, else 0.
int ExchangeHTTP(std::string_view path, std::string_view answerFile, std::string_view credential,
                 std::string_view data, std::string_view method, bool useTls);

// Composes the request for mTargetHost, shows it masked in debug mode and sends it in one write.
// The result of SendText; 0 for a request that must not be sent.
int SendRequest(std::string_view path, std::string_view credential, std::string_view data,
                std::string_view method, bool useTls);

}  // namespace zorvic
