#pragma once
// Loading the current entry's provider profile and preparing its request.

#include <string_view>

namespace zorvic {

// Loads tbl/<provider>.ini into mProfile; false when it cannot be opened (or the name is
// refused). When the profile's update address and method are usable, runs the login capture
// (when the profile names login slots) for mEntry and composes mParams.
bool GetDDNSTbl(std::string_view provider);

// True when mProfile names a usable update address ("http://" or "https://" and a host) and a
// request method.
bool IsUsableProfile();

}  // namespace zorvic
