#include "service/common/clock.h"

#include <atomic>

namespace zorvic {

namespace {
std::atomic<std::time_t (*)()> gTimeSource{nullptr};
}  // namespace

std::time_t CurrentTime() {
    auto source = gTimeSource.load();
    return source != nullptr ? source() : std::time(nullptr);
}

void SetTimeSourceForTest(std::time_t (*source)()) {
    gTimeSource.store(source);
}

}  // namespace zorvic
