#pragma once
// Provider profiles tbl/<name>.ini: one value per key, found by a case-insensitive prefix test.

#include <array>
#include <string>
#include <string_view>

namespace zorvic {

// A profile line holds a value of at most this many characters, key included. Lines are read
// whole (up to kWholeLineLimit); a longer line is ignored whole, so neither a cut value nor the
// rest of the line is ever taken.
inline constexpr std::size_t kProfileLineLimit = 254;
// The whole path of a profile file.
inline constexpr std::size_t kProfilePathLimit = 255;
inline constexpr std::size_t kLoginSlotCount = 5;

struct ProviderProfile {
    std::string url;
    std::string method;  // with one blank appended when the key is present
    std::string success;
    std::string fail;
    std::string reqemail;
    std::string reqdom;
    std::string reqid;
    std::string reqpass;
    std::string reqip;
    std::string reqconst;
    std::string loginurl;
    std::string loginmethod;  // with one blank appended when the key is present
    std::array<std::string, kLoginSlotCount> loginreq;
    std::string name;
};

// Takes one profile line: when it begins with a key and its "=" (case ignored), the rest of the
// line becomes that key's value, unchanged. Other lines are ignored.
void ApplyProfileLine(std::string_view line, ProviderProfile& profile);

// Path of the profile file of `provider` under `basePath`; empty when the name is refused or the
// path would be longer than kProfilePathLimit.
std::string ProfilePath(std::string_view basePath, std::string_view provider);

// Loads `profile` from the file; false when it cannot be opened (the profile starts empty).
bool ReadProviderProfile(const std::string& path, ProviderProfile& profile);

// True when at least one login capture slot is named.
bool HasLoginSlots(const ProviderProfile& profile);

}  // namespace zorvic
