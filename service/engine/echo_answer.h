#pragma once
// The forms in which an address-echo site may answer: the page's form field named ip or
// ipaddress, a body that is exactly one dotted IPv4 address ("203.0.113.7\n"), or a body of
// key=value lines one of which is ip=ADDRESS (the trace form). Only an answer with status 200
// counts, and only its body is read: a header line never gives the address. Anything else detects
// nothing.

#include <optional>
#include <string>
#include <string_view>

namespace zorvic {

// A body longer than this is no bare address and no trace page: it is not looked at for either.
inline constexpr std::size_t kEchoBodyLimit = 4096;

// The address a body gives in the bare or the trace form, in canonical dotted form; nothing when
// the body is in neither form or its address is no canonical dotted IPv4 address.
std::optional<std::string> AddressInEchoBody(std::string_view body);

// True when `answer` begins with a status line of status 200 ("HTTP/1.1 200 OK").
bool IsOkStatusLine(std::string_view answer);

// The address the captured answer (status line, header block and body, as the HTTP client writes
// it) gives in any of the three forms in its body; nothing when its status is not 200 or it gives
// none.
std::optional<std::string> AddressInEchoAnswer(const std::string& answerFile);

}  // namespace zorvic
