#pragma once
// One HTTP/1.0 exchange, plain or over TLS, whose whole answer is captured into a file.

#include <string_view>

namespace zorvic {

// Sends one request and writes the answer to `answerFile` and its header block to
// `answerFile` + ".had". `method` ends with one blank ("GET ", "POST "); `data` is the POST body.
// Returns 1 when the request was sent and the answer read to its end, 0 on any earlier failure.
int GetHTTPText(std::string_view credential, std::string_view host, std::string_view path,
                std::string_view answerFile, std::string_view data, std::string_view method,
                bool useTls);

}  // namespace zorvic
