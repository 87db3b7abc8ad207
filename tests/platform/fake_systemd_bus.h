#pragma once
// A stand-in for systemd where it is not the init system: units are states in a map.

#include <map>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace tamsel::test {

class FakeSystemdBus : public tamsel::platform::SystemdBus {
  public:
    bool booted = true;
    int failWith = 0;                           // a negative errno every call returns when set
    std::map<std::string, std::string> states;  // unit -> ActiveState
    // After a stop, the queries that still see "deactivating" before "inactive".
    int stopPendingQueries = 0;
    std::vector<std::string> calls;

    bool IsBooted() override { return booted; }
    int Reload() override { return Record("Reload"); }
    int StartUnit(const std::string& unit) override {
        states[unit] = "active";
        return Record("StartUnit " + unit);
    }
    int StopUnit(const std::string& unit) override {
        states[unit] = stopPendingQueries > 0 ? "deactivating" : "inactive";
        return Record("StopUnit " + unit);
    }
    int EnableUnit(const std::string& unit) override { return Record("EnableUnit " + unit); }
    int DisableUnit(const std::string& unit) override { return Record("DisableUnit " + unit); }
    int GetActiveState(const std::string& unit, std::string& state) override {
        auto found = states.find(unit);
        state = found == states.end() ? "inactive" : found->second;
        if (state == "deactivating" && --stopPendingQueries <= 0) {
            states[unit] = "inactive";
        }
        return failWith;
    }

  private:
    int Record(std::string call) {
        calls.push_back(std::move(call));
        return failWith;
    }
};

}  // namespace tamsel::test
