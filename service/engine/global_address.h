#pragma once
// Detection of the machine's global address: its own public interface address, the echo sites
// of the list asked until two of different operators agree, or the user's own site. Every site
// is asked over IPv4 alone: the address looked for is the IPv4 one, and a site reached over IPv6
// would only learn this machine's IPv6 address.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvic {

// The answer page is read in pieces of at most this many characters.
inline constexpr std::size_t kStatusPieceLimit = 1023;

// How an address was found, or that none was.
enum class DetectionSource {
    kLocal,     // this machine's route towards the Internet leaves from a public address
    kAgreed,    // two echo sites of different operators gave the same address
    kSingle,    // only one operator's sites answered: the list names no other, or the answer
                // is the last address detected
    kUserSite,  // the user's own site, asked alone
    kNone,      // nothing was found
};

// Why nothing was found.
enum class NoAddressReason {
    kNoAnswer,     // no site answered with an address
    kDisagree,     // sites answered, but no two of different operators with the same address
    kUnconfirmed,  // of several operators listed only one answered, and not with the last
                   // address detected
    kNoIPv4,       // no site answered, and this machine has no IPv4 route to the Internet
};

struct Detection {
    std::string address;  // canonical dotted IPv4; empty when nothing was found
    DetectionSource source = DetectionSource::kNone;
    std::vector<std::string> sites;  // the hosts whose answers gave the address
    NoAddressReason reason = NoAddressReason::kNoAnswer;
    bool complete = true;  // false when a stop came before the detection could finish
    // The newest address an earlier detection found (gip/'detection); a lone answer is used only
    // when it gives this one.
    std::string last{};
    // The source address of this machine's IPv4 route when it lies in the shared address space
    // (100.64.0.0/10): the ISP shares the public address among its customers (carrier-grade
    // NAT), and nothing outside can reach this machine at it. Empty otherwise.
    std::string shared{};
};

// Receives each step of a detection as one line of text ("Site https://...: 203.0.113.7").
using DetectionReport = std::function<void(const std::string& line)>;

// The steps of a detection, with the answers captured into `answerFile`. In automatic mode
// (mQueryIP 0) this machine's own public address is taken when it has one; otherwise the echo
// sites are asked in order until two of different operators agree. When only one operator's
// sites answer while the list names others, their address is used only when it is the last
// address detected (gip/'detection under mPath). In user-site mode mQueryIPSite is asked alone (a
// setting without a site turns into automatic mode for the rest of the run). Each step goes to
// `report` and, in debug mode, to the console. No site is asked once a stop was requested.
Detection DetectGlobalIP(const std::string& answerFile, const DetectionReport& report = {});

// The word that names a source in the detection state file ("local", "agreed", ...).
std::string_view SourceName(DetectionSource source);

// The canonical dotted form of a dotted IPv4 address (as inet_pton reads one); nothing for any
// other text.
std::optional<std::string> CanonicalIPv4(std::string_view text);

// Finds the value of the page's form field named ip or ipaddress; false, with `address`
// unchanged, when the file cannot be read or holds no such field.
bool ReadStatusIP(const std::string& answerFile, std::string& address);

// The same search in `text` (a page's body), read in the same pieces as the file would be.
bool FindStatusIPInText(std::string_view text, std::string& address);

}  // namespace zorvic
