#pragma once
// How Tolva and the privileged helper tolva-helper talk. Tolva runs the helper through pkexec
// with an argument vector (never a shell) and hands it the data on its standard input:
//
//   tolva-helper write-table
//       standard input: the whole new ddns.tbl; the helper saves it as the ddns.tbl of its own
//       folder.
//   tolva-helper write-settings NAME VALUE [NAME VALUE ...]
//       writes the named values of the settings key; Timeout, LogEnabled and QueryIP take a
//       signed 32-bit decimal number (Timeout from kMinTimeoutSeconds to kMaxTimeoutSeconds),
//       QueryIPSite a text of at most kSiteTextBytes bytes without control characters.
//       Standard input is not read.
//
// The helper ends with one of the codes below (those of sysexits.h, so they never meet
// pkexec's own 126 and 127) and says why on its standard error in one line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva::helper {

inline constexpr char kProgramName[] = "tolva-helper";
inline constexpr char kWriteTable[] = "write-table";
inline constexpr char kWriteSettings[] = "write-settings";

// The settings the helper writes, all under this key and nowhere else.
inline constexpr char kSettingsKey[] = "SOFTWARE\\TAMSEL\\TOLVA";
inline constexpr char kTimeoutValue[] = "Timeout";
inline constexpr char kLogEnabledValue[] = "LogEnabled";
inline constexpr char kQueryIpValue[] = "QueryIP";
inline constexpr char kQueryIpSiteValue[] = "QueryIPSite";
// The wait between timed passes that the service honours, in seconds: it waits at least
// kMinTimeoutSeconds (a lower value waits that long) and counts the wait in 32-bit
// milliseconds, so it waits no longer than kMaxTimeoutSeconds. Tolva and the helper take a
// Timeout within these bounds alone.
inline constexpr std::int32_t kMinTimeoutSeconds = 60;
inline constexpr std::int32_t kMaxTimeoutSeconds = 4294967;

// The longest site text the service and Tolva read back (their buffers hold 256 bytes with the
// terminating zero).
inline constexpr std::size_t kSiteTextBytes = 255;

inline constexpr int kDone = 0;
inline constexpr int kUsage = 64;         // the arguments are not understood
inline constexpr int kRefusedInput = 65;  // the table or a value would not be read back whole
inline constexpr int kNotAFile = 73;      // ddns.tbl is a link, a folder or another non-file
inline constexpr int kWriteFailed = 74;   // reading the input or writing failed
inline constexpr int kNotRoot = 77;       // the helper was not run as root
inline constexpr int kUnsafeFolder = 78;  // a folder written in is not root's alone

// pkexec's own results: 126 when the user dismissed the authentication dialog; 127 when it was
// refused, no authentication agent could ask, polkit could not be reached, or pkexec could not
// run the helper. Only the line pkexec writes on its standard error tells these apart.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorized = 127;

enum class PkexecEnd {
    HelperRan,          // the exit status is the helper's own
    NotAuthorized,      // polkit refused
    Dismissed,          // the user cancelled the authentication dialog
    NoAgent,            // authentication was needed but no agent runs in the session
    PolkitUnreachable,  // the polkit daemon could not be asked
    HelperNotRun,       // authorised, but pkexec could not start the helper
    Unknown,            // 127 with a text this reader does not know
};

// What pkexec's exit status and standard error say. The texts are matched without regard to
// case and anywhere in the output, so added words or another line order still read.
PkexecEnd ReadPkexecEnd(int exitCode, std::string_view errorText);

enum class SettingKind { None, Number, Text };

// What kind of value a setting takes, or None for a name the helper does not write.
constexpr SettingKind KindOfSetting(std::string_view name) {
    if (name == kTimeoutValue || name == kLogEnabledValue || name == kQueryIpValue) {
        return SettingKind::Number;
    }
    return name == kQueryIpSiteValue ? SettingKind::Text : SettingKind::None;
}

// A number setting as the helper takes it: an optional "-" and decimal digits, nothing else,
// within a signed 32-bit number (the value is stored as its 32-bit pattern).
std::optional<std::int32_t> ParseSettingNumber(std::string_view text);

// Whether a Timeout is one the service honours as given.
constexpr bool IsHonouredTimeout(std::int32_t seconds) {
    return seconds >= kMinTimeoutSeconds && seconds <= kMaxTimeoutSeconds;
}

// Whether a site text reads back as written: at most kSiteTextBytes bytes, and no control
// character (a line end would be dropped by the readers, and none belongs in an address).
bool IsAcceptableSiteText(std::string_view text);

}  // namespace tolva::helper
