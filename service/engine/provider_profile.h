#pragma once
// Provider profiles tbl/<name>.ini: one value per key, found by a case-insensitive prefix test.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zorvic {

// A profile line holds a value of at most this many characters, key included. Lines are read
// whole (up to kWholeLineLimit); a longer line is ignored whole, so neither a cut value nor the
// rest of the line is ever taken.
inline constexpr std::size_t kProfileLineLimit = 254;
// The whole path of a profile file.
inline constexpr std::size_t kProfilePathLimit = 255;
inline constexpr std::size_t kLoginSlotCount = 5;
// A profile names at most this many "refuse=" texts and as many "retry=" texts; later ones are
// ignored, which keeps the judging of an answer bounded.
inline constexpr std::size_t kAnswerTextLimit = 32;
// A profile names at most this many "header=" lines; later ones are ignored.
inline constexpr std::size_t kProfileHeaderLimit = 8;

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
    std::string reqip6;  // the parameter that carries the IPv6 address
    // A URL of the provider's own that registers the address the request comes from, reached over
    // IPv6 only: the IPv6 request goes there, without an address parameter.
    std::string url6;
    std::string reqconst;
    // Constant text added to a request that registers no IPv4 address ("keep4=") or no IPv6
    // address ("keep6="), for providers that would otherwise remove the record of the address the
    // request leaves out (deSEC: "myipv6=preserve").
    std::string keep4;
    std::string keep6;
    std::string loginurl;
    std::string loginmethod;  // with one blank appended when the key is present
    std::array<std::string, kLoginSlotCount> loginreq;
    std::string name;
    // Unlike the keys above, "refuse=" and "retry=" may stand on several lines: each non-empty
    // line adds one text, in the order of the file.
    std::vector<std::string> refuse;  // answers that refuse the entry: never sent again as it is
    std::vector<std::string> retry;   // answers that ask to try again later
    std::string retryafter;           // minutes to wait after a "retry=" answer
    // A profile that composes its requests itself (see request_template.h): its header lines
    // ("header=" may stand on several lines), its body template, the GET of its lookup step and
    // the path of the value that step reads from the JSON answer, and "ipv6=1" when its request
    // takes an IPv6 address as {address} with {type} AAAA.
    std::vector<std::string> header;
    std::string body;
    std::string lookupurl;
    std::string lookupvalue;
    std::string ipv6;
};

// Takes one profile line: when it begins with a key and its "=" (case ignored), the rest of the
// line becomes that key's value, unchanged ("refuse=" and "retry=" add it to their texts). Other
// lines are ignored.
void ApplyProfileLine(std::string_view line, ProviderProfile& profile);

// Path of the profile file of `provider` under `basePath`; empty when the name is refused or the
// path would be longer than kProfilePathLimit.
std::string ProfilePath(std::string_view basePath, std::string_view provider);

// Path of the administrator's profile of `provider` (tamsel::platform::AdminProfileFolder()),
// read before the shipped one; empty when the name is refused or the path would be longer than
// kProfilePathLimit.
std::string AdminProfilePath(std::string_view provider);

// Loads `profile` from the file; false when it cannot be opened (the profile starts empty).
bool ReadProviderProfile(const std::string& path, ProviderProfile& profile);

// True when at least one login capture slot is named.
bool HasLoginSlots(const ProviderProfile& profile);

}  // namespace zorvic
