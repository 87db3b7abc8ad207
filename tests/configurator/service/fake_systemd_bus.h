#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace tolva::test {

// Stands in for systemd, which is not the init system where the tests run. Units have the
// active state set here ("inactive" when none is set); a call named in `failing` answers with
// -EIO. Every call is logged as "<Call> <unit>" (or "<Call>" alone).
class FakeSystemdBus : public tamsel::platform::SystemdBus {
  public:
    bool IsBooted() override { return booted; }
    int Reload() override { return Answer("Reload", ""); }
    int StartUnit(const std::string& unit) override;
    int StopUnit(const std::string& unit) override;
    int EnableUnit(const std::string& unit) override { return Answer("EnableUnit", unit); }
    int DisableUnit(const std::string& unit) override { return Answer("DisableUnit", unit); }
    int GetActiveState(const std::string& unit, std::string& state) override;

    bool booted = true;
    std::map<std::string, std::string> activeStates;
    std::vector<std::string> failing;
    std::vector<std::string> calls;

  private:
    int Answer(const std::string& call, const std::string& unit);
};

}  // namespace tolva::test
