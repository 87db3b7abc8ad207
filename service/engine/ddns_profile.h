#pragma once
// Loading the current entry's provider profile and preparing its request.

#include <string_view>

#include "service/engine/parameters.h"

namespace zorvic {

// Loads tbl/<provider>.ini into mProfile; false when it cannot be opened (or the name is
// refused). When the profile's update address and method are usable, runs the login capture
// (when the profile names login slots) for mEntry and composes mParams.
bool GetDDNSTbl(std::string_view provider);

// Composes mParams anew for a request that carries `addresses` (the login values captured stay).
void ComposeRequest(const RequestAddresses& addresses);

// True when mProfile names a usable update address ("http://" or "https://" and a host) and a
// request method (for a profile that composes its requests: GET, POST, PUT or PATCH, and a
// usable lookup address and value path when it has a lookup step).
bool IsUsableProfile();

}  // namespace zorvic
