#pragma once
// The forms in which an address-echo site may answer: the page's form field named ip or
// ipaddress, a body that is exactly one dotted IPv4 address ("203.0.113.7\n"), or a body of
// key=value lines one of which is ip=ADDRESS (the trace form). Anything else detects nothing.

#include <optional>
#include <string>
#include <string_view>

namespace zorvic {

// A body longer than this is no bare address and no trace page: it is not looked at for either.
inline constexpr std::size_t kEchoBodyLimit = 4096;

// The address a body gives in the bare or the trace form, in canonical dotted form; nothing when
// the body is in neither form or its address is no canonical dotted IPv4 address.
std::optional<std::string> AddressInEchoBody(std::string_view body);

// The address the captured answer (status line, header block and body, as the HTTP client writes
// it) gives in any of the three forms; nothing when it gives none.
std::optional<std::string> AddressInEchoAnswer(const std::string& answerFile);

}  // namespace zorvic
