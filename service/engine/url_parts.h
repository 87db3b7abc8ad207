#pragma once
// Splits the addresses of profiles, login pages and address-echo sites into what the HTTP client
// takes: the TLS flag, the host text (with an optional ":port") and the request path.

#include <string>
#include <string_view>

namespace zorvic {

struct URLParts {
    bool useTls = false;
    std::string host;
    std::string path;   // "/" and everything after the host's "/", query included
    std::string query;  // the text after the first "?" of that rest; empty when there is none
};

// TLS when the address begins with "https" (case ignored); the host starts after the length of
// "https://" or "http://" without a further look at the scheme. An address with no "/" after
// its host asks for the root path "/".
URLParts SplitURL(std::string_view url);

// True when the address begins with "http://" or "https://" (case ignored) and names a host.
bool IsUsableURL(std::string_view url);

// True when the text holds a character that would break a request line: CR, LF or NUL.
bool HasLineBreak(std::string_view text);

}  // namespace zorvic
