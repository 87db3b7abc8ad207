// Test build of zorvic only: sets the exchange deadline to TAMSEL_TEST_EXCHANGE_DEADLINE_MS
// milliseconds before the program starts, so that tests of servers that drip or stay silent end
// in seconds. The product program has no such switch.

#include <chrono>
#include <cstdlib>

#include "service/http/connection.h"

namespace {

const bool kDeadlineReplaced = [] {
    const char* text = std::getenv("TAMSEL_TEST_EXCHANGE_DEADLINE_MS");
    if (text == nullptr) {
        return false;
    }
    zorvic::SetExchangeDeadlineForTest(std::chrono::milliseconds(std::strtol(text, nullptr, 10)));
    return true;
}();

}  // namespace
