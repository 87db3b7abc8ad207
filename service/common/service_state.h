#pragma once
// Process-wide state of the zorvic service host and its fixed names.
//
// The entry sets mDebug before any other thread exists; the worker fills the rest during its
// start-up and the update pass only reads them afterwards (address detection may clear mQueryIP).

#include <cstdint>
#include <string>

namespace zorvic {

inline constexpr const char* kServiceName = "ZORVIC";
inline constexpr const char* kDisplayName = "TAMSEL Dynamic-DNS Client";
inline constexpr const char* kVersionText = "(1.00)";
inline constexpr const char* kProgramName = "zorvic";

// Texts that live in 256-byte buffers hold at most 255 bytes.
inline constexpr std::size_t kTextLimit = 255;

extern int mDebug;                // 1 in debug mode: diagnostics go to the console
extern std::string mPath;         // base folder, ends with "/" or is empty
extern std::uint32_t mTimeout;    // seconds between update passes
extern std::int32_t mLogEnabled;  // nonzero: write the activity log file
extern std::int32_t mQueryIP;     // address-detection mode
extern std::string mQueryIPSite;  // the user's address-echo page

// Puts every value above back to its start-up value (tests run several workers in one process).
void ResetHostState();

}  // namespace zorvic
