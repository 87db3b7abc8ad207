#pragma once
// Detection of the machine's global address through an address-echo page.

#include <optional>
#include <string>
#include <string_view>

namespace zorvic {

// The answer page is read in pieces of at most this many characters.
inline constexpr std::size_t kStatusPieceLimit = 1023;

// Asks the user's site (mQueryIP nonzero) or the built-in sites in turn, and puts the address
// found into `address`; leaves it unchanged when no site yields one. A page whose value is no
// dotted IPv4 address counts as a failed try, like a page without a value. No site is asked once
// a stop was requested.
void GetGlobalIP(std::string& address);

// The canonical dotted form of a dotted IPv4 address (as inet_pton reads one); nothing for any
// other text.
std::optional<std::string> CanonicalIPv4(std::string_view text);

// Finds the value of the page's form field named ip or ipaddress; false, with `address`
// unchanged, when the file cannot be read or holds no such field.
bool ReadStatusIP(const std::string& answerFile, std::string& address);

}  // namespace zorvic
