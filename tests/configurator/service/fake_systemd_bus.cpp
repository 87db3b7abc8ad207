#include "tests/configurator/service/fake_systemd_bus.h"

#include <algorithm>
#include <cerrno>

namespace tolva::test {

int FakeSystemdBus::Answer(const std::string& call, const std::string& unit) {
    calls.push_back(unit.empty() ? call : call + " " + unit);
    return std::find(failing.begin(), failing.end(), call) != failing.end() ? -EIO : 0;
}

int FakeSystemdBus::StartUnit(const std::string& unit) {
    const int result = Answer("StartUnit", unit);
    if (result == 0) {
        activeStates[unit] = "activating";
    }
    return result;
}

int FakeSystemdBus::StopUnit(const std::string& unit) {
    const int result = Answer("StopUnit", unit);
    if (result == 0) {
        activeStates[unit] = "deactivating";
    }
    return result;
}

// State reads are not logged: the menus read the state every time they open.
int FakeSystemdBus::GetActiveState(const std::string& unit, std::string& state) {
    if (std::find(failing.begin(), failing.end(), "GetActiveState") != failing.end()) {
        return -EIO;
    }
    const auto found = activeStates.find(unit);
    state = found == activeStates.end() ? "inactive" : found->second;
    return 0;
}

}  // namespace tolva::test
