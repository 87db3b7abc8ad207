#pragma once
// Detection of the machine's global address: its own public interface address, the echo sites
// of the list asked until two agree, or the user's own site.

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
    kAgreed,    // two echo sites gave the same address
    kSingle,    // only one echo site answered at all
    kUserSite,  // the user's own site, asked alone
    kNone,      // nothing was found
};

// Why nothing was found.
enum class NoAddressReason {
    kNoAnswer,  // no site answered with an address
    kDisagree,  // sites answered, but no two of them with the same address
};

struct Detection {
    std::string address;  // canonical dotted IPv4; empty when nothing was found
    DetectionSource source = DetectionSource::kNone;
    std::vector<std::string> sites;  // the hosts whose answers gave the address
    NoAddressReason reason = NoAddressReason::kNoAnswer;
    bool complete = true;  // false when a stop came before the detection could finish
};

// Receives each step of a detection as one line of text ("Site https://...: 203.0.113.7").
using DetectionReport = std::function<void(const std::string& line)>;

// The steps of a detection, with the answers captured into `answerFile`. In automatic mode
// (mQueryIP 0) this machine's own public address is taken when it has one; otherwise the echo
// sites are asked in order until two agree. In user-site mode mQueryIPSite is asked alone (a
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

}  // namespace zorvic
