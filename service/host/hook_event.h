#pragma once
// What the administrator's hooks hear of a pass: the event (notice or heartbeat), its reasons,
// the facts in their environment, and the gate that keeps repeated runs at bay.
//
// A pass is a notice when something a person must hear of happened in it: the detected address
// changed from the one before (both known), or an entry failed, was refused or paused in this
// pass (an entry held back by an earlier refusal or pause is nothing new). Any other pass is a
// heartbeat. Heartbeats run the hooks at most once per kHeartbeatGap, and so does a notice equal
// to the notice before it (same reasons, same address, same entries with the same outcomes), so
// that a flood of trigger connections never becomes a flood of pings or mails.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/engine/pass_report.h"

namespace zorvic {

inline constexpr std::chrono::minutes kHeartbeatGap{10};
// A provider's text, and any other value taken from outside, is cut to this many bytes in a hook's
// environment.
inline constexpr std::size_t kHookTextLimit = 256;

enum class HookEvent { kHeartbeat, kNotice };

struct HookFacts {
    HookEvent event = HookEvent::kHeartbeat;
    std::vector<std::string> reasons;  // of address-changed, failed, refused, paused, in that order
};

// "notice" or "heartbeat".
std::string_view HookEventName(HookEvent event);

// The event of a pass and why.
HookFacts JudgePass(const PassReport& report);

// `text` with every control character (below 0x20, and 0x7f) replaced by "?", cut to `limit` bytes.
std::string CleanText(std::string_view text, std::size_t limit = kHookTextLimit);

// `when` in local time as ISO 8601 with the offset: 2026-12-18T10:05:00+09:00.
std::string IsoLocalTime(std::time_t when);

// The hooks' environment: PATH, LANG and the TAMSEL_* facts of the pass. `summary` is the status
// text after "running; ", `passTime` the pass's time as IsoLocalTime gives it.
std::vector<std::string> HookEnvironment(const PassReport& report, const HookFacts& facts,
                                         std::string_view summary, std::string_view passTime);

// Decides whether the hooks run for a pass, and remembers the runs it admits.
class HookGate {
  public:
    using Clock = std::chrono::steady_clock;
    explicit HookGate(Clock::duration gap) : gap_(gap) {}

    // True when the hooks are to run for `report` judged as `facts` at `now`.
    bool Admit(const PassReport& report, const HookFacts& facts, Clock::time_point now);

  private:
    Clock::duration gap_;
    std::optional<Clock::time_point> lastHeartbeat_;
    std::optional<Clock::time_point> lastNotice_;
    std::string lastNoticeKey_;
};

}  // namespace zorvic
