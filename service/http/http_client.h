#pragma once
// One HTTP/1.0 exchange, plain or over TLS, whose whole answer is captured into a file.

#include <span>
#include <string>
#include <string_view>

namespace zorvic {

// Sends one request and writes the answer to `answerFile` and its header block to
// `answerFile` + ".had". `method` ends with one blank ("GET ", "POST "); `data` is the POST body.
// Returns 1 when the request was sent and a whole answer arrived (a complete status line and
// header block, no read error, no less body than announced, within the exchange's deadline);
// 0 otherwise, the answer files then holding whatever arrived.
int GetHTTPText(std::string_view credential, std::string_view host, std::string_view path,
                std::string_view answerFile, std::string_view data, std::string_view method,
                bool useTls);

// True when the last exchange found no server to send to: its host had no address in the
// families the exchange may use, or none of them took the connection (from the source address,
// when one is set). An exchange refused before connecting, or one whose answer did not arrive
// whole, leaves it false: the request may then have reached the server. So does a lookup or
// connect that ended after a stop request: it tells nothing of the server.
bool ReachedNoServer();

// True when the last exchange failed after a stop was requested (most often abandoned when the
// stop's grace passed): whether the server received or carried out the request is not known, so
// nothing is to be concluded from it.
bool AbandonedForStop();

// The host and path as debug texts may show them, when the real ones carry secrets.
struct ShownTarget {
    std::string_view host;
    std::string_view path;
};

// The same exchange, its debug texts showing `shown` in place of the host and path.
int GetHTTPText(std::string_view credential, std::string_view host, std::string_view path,
                std::string_view answerFile, std::string_view data, std::string_view method,
                bool useTls, const ShownTarget& shown);

// An exchange whose request a profile composes itself: `method` ("PUT ", "PATCH ", ...), the
// path, the Basic credential when not empty, the profile's `headers` lines and `data` as the body
// with its Content-Length (see RequestParts::composed).
int GetComposedHTTPText(std::string_view credential, std::string_view host, std::string_view path,
                        std::string_view answerFile, std::string_view data, std::string_view method,
                        bool useTls, const ShownTarget& shown,
                        std::span<const std::string> headers);

}  // namespace zorvic
