#include "tests/support/fake_systemd/fake_systemd_bus.h"

#include <cerrno>

namespace tamsel::test {

namespace {
constexpr const char* kEveryCall = "*";
}  // namespace

void FakeSystemdBus::Fail(const std::string& call, int error) {
    failing[call] = error;
}

void FakeSystemdBus::FailAll(int error) {
    failing[kEveryCall] = error;
}

int FakeSystemdBus::Failure(const std::string& call) const {
    auto found = failing.find(call);
    if (found == failing.end()) {
        found = failing.find(kEveryCall);
    }
    return found == failing.end() ? 0 : found->second;
}

int FakeSystemdBus::Answer(const std::string& call, const std::string& unit) {
    calls.push_back(unit.empty() ? call : call + " " + unit);
    return Failure(call);
}

int FakeSystemdBus::StartUnit(const std::string& unit) {
    const int result = Answer("StartUnit", unit);
    if (result == 0) {
        activeStates[unit] = "active";
    }
    return result;
}

int FakeSystemdBus::StopUnit(const std::string& unit) {
    const int result = Answer("StopUnit", unit);
    if (result == 0) {
        activeStates[unit] = stopPendingQueries != 0 ? "deactivating" : "inactive";
    }
    return result;
}

int FakeSystemdBus::ResetFailedUnit(const std::string& unit) {
    const int result = Answer("ResetFailedUnit", unit);
    if (result == 0 && activeStates[unit] == "failed") {
        activeStates[unit] = "inactive";
    }
    return result;
}

// State reads are not logged: the menus read the state every time they open.
int FakeSystemdBus::GetActiveState(const std::string& unit, std::string& state) {
    if (const int result = Failure("GetActiveState"); result != 0) {
        return result;
    }
    const auto found = activeStates.find(unit);
    state = found == activeStates.end() ? "inactive" : found->second;
    if (state == "deactivating" && stopPendingQueries > 0 && --stopPendingQueries == 0) {
        activeStates[unit] = "inactive";
    }
    return 0;
}

int FakeSystemdBus::GetLoadState(const std::string& unit, std::string& state) {
    if (const int result = Failure("GetLoadState"); result != 0) {
        return result;
    }
    const auto found = loadStates.find(unit);
    state = found == loadStates.end() ? "loaded" : found->second;
    return 0;
}

FakeServiceManager::FakeServiceManager() {
    tamsel::platform::SetSystemdBusForTest(bus);
}

FakeServiceManager::~FakeServiceManager() {
    tamsel::platform::SetSystemdBusForTest(nullptr);
}

void FakeServiceManager::InstallUnit(const std::string& service,
                                     const std::string& activeState) const {
    units_.Write(service + ".service", "[Service]\nExecStart=\"/opt/tamsel/zorvic\"\n");
    bus->activeStates[service + ".service"] = activeState;
}

bool FakeServiceManager::UnitExists(const std::string& service) const {
    return units_.Exists(service + ".service");
}

std::string FakeServiceManager::UnitFile(const std::string& service) const {
    return units_.Read(service + ".service");
}

void FakeServiceManager::UseRealSystemd() const {
    tamsel::platform::SetSystemdBusForTest(nullptr);
}

}  // namespace tamsel::test
