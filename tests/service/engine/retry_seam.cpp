// Test build of zorvic only: sets the length of one minute of a profile's "retryafter=" to
// TAMSEL_TEST_RETRY_MINUTE_SECONDS seconds before the program starts, so that a test sees a
// pause end in seconds. The product program has no such switch.

#include <chrono>
#include <cstdlib>

#include "service/engine/refusal_record.h"

namespace {

const bool kMinuteReplaced = [] {
    const char* text = std::getenv("TAMSEL_TEST_RETRY_MINUTE_SECONDS");
    if (text == nullptr) {
        return false;
    }
    zorvic::SetRetryMinuteForTest(std::chrono::seconds(std::strtol(text, nullptr, 10)));
    return true;
}();

}  // namespace
