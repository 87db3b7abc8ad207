#pragma once
// Capture of values from a provider's login page (hidden form fields, or the query of a link).

#include <string>
#include <string_view>

#include "service/engine/domain_table.h"

namespace zorvic {

// The login page is read in pieces of at most this many characters.
inline constexpr std::size_t kLoginPieceLimit = 1023;
// Placeholders "%s" of a login address template filled from the entry; later ones stay as written.
inline constexpr int kLoginPlaceholders = 3;
// What the debug output shows in place of each filled value.
inline constexpr std::string_view kMaskedValue = "********";

// Fills mLoginURL (and its masked form for the debug output) from the profile's "loginurl=":
// when it holds a "?", its first three "%s" become the entry's subdomain, settings password and
// domain value, and "%%" becomes "%"; otherwise it is taken unchanged.
void FillLoginURL(std::string_view loginurl, const DomainEntry& entry);

// Sends the login request for mLoginURL and captures the slot values into mLoginValue.
void GetLoginValue(std::string_view method, std::string_view credential);

// Fills mLoginValue from the page in `answerFile`, for the slot names of the current profile.
void ReadLoginValues(const std::string& answerFile);

}  // namespace zorvic
