// Test build of zorvic only: replaces the floor of the wait between timed passes by
// TAMSEL_TEST_TIMEOUT_FLOOR_MS milliseconds (when set) and the gap between trigger passes by
// TAMSEL_TEST_TRIGGER_GAP_MS milliseconds (none unless set), and the time limit of a hook and
// the gap between heartbeat runs of the hooks by TAMSEL_TEST_HOOK_TIME_LIMIT_MS and
// TAMSEL_TEST_HEARTBEAT_GAP_MS (when set), before the program starts, so that
// tests see timed passes, or passes back to back, in seconds, and run one pass per trigger as
// fast as they trigger (their loopback servers live a few seconds). The product program has no
// such switch; the tests of the product's pace run the product program.

#include <chrono>
#include <cstdlib>

#include "service/host/hook_event.h"
#include "service/host/hook_runner.h"
#include "service/host/pass_followup.h"
#include "service/host/worker.h"

namespace {

std::chrono::milliseconds FromEnvironment(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::chrono::milliseconds(std::strtol(text, nullptr, 10)) : fallback;
}

const bool kPacingReplaced = [] {
    zorvic::SetPassPacingForTest(
        FromEnvironment("TAMSEL_TEST_TIMEOUT_FLOOR_MS", zorvic::kTimeoutFloor),
        FromEnvironment("TAMSEL_TEST_TRIGGER_GAP_MS", std::chrono::milliseconds(0)));
    zorvic::SetHookPacingForTest(
        FromEnvironment("TAMSEL_TEST_HOOK_TIME_LIMIT_MS", zorvic::kHookTimeLimit),
        FromEnvironment("TAMSEL_TEST_HEARTBEAT_GAP_MS", zorvic::kHeartbeatGap));
    return true;
}();

}  // namespace
