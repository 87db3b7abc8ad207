#pragma once
// What the service does after each update pass: tells systemd the outcome (the status text that
// `systemctl status` shows) and runs the administrator's hooks (hook_folder.h, hook_runner.h,
// hook_event.h).

#include <chrono>

#include "service/engine/pass_report.h"

namespace zorvic {

// Reports the pass's status text, then runs the hooks when the gate admits the pass and no stop
// is requested. Never throws.
void FollowUpPass(const PassReport& report);

// Test builds only: replaces kHookTimeLimit and kHeartbeatGap; read at the first pass.
void SetHookPacingForTest(std::chrono::milliseconds timeLimit,
                          std::chrono::milliseconds heartbeatGap);

}  // namespace zorvic
