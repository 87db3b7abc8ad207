#pragma once
// Detection of the machine's global address through an address-echo page.

#include <string>

namespace zorvic {

// The answer page is read in pieces of at most this many characters.
inline constexpr std::size_t kStatusPieceLimit = 1023;

// Asks the user's site (mQueryIP nonzero) or the built-in sites in turn, and puts the address
// found into `address`; leaves it unchanged when no site yields one.
void GetGlobalIP(std::string& address);

// Finds the value of the page's form field named ip or ipaddress; false, with `address`
// unchanged, when the file cannot be read or holds no such field.
bool ReadStatusIP(const std::string& answerFile, std::string& address);

}  // namespace zorvic
