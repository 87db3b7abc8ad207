#pragma once
// A stand-in for systemd where it is not the init system (unit tests of the platform layer, of
// zorvic's -install/-remove and of Tolva's service commands), and a fixture that puts it in
// place with a private unit folder.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace tamsel::test {

// Units are states in maps. Every call but the state reads is logged as "<Call> <unit>" (or
// "<Call>" alone); a call named in `failing` answers with its errno.
class FakeSystemdBus : public tamsel::platform::SystemdBus {
  public:
    bool booted = true;
    std::map<std::string, std::string> activeStates;  // unit -> ActiveState ("inactive" if none)
    std::map<std::string, std::string> loadStates;    // unit -> LoadState ("loaded" if none)
    // After a stop, the state reads that still see "deactivating" before "inactive"; negative:
    // the unit stays "deactivating".
    int stopPendingQueries = 0;
    std::map<std::string, int> failing;  // call name ("Reload", "GetActiveState", ...) -> errno
    std::vector<std::string> calls;

    // Makes a call fail with `error` (a negative errno), or every call with FailAll.
    void Fail(const std::string& call, int error);
    void FailAll(int error);

    bool IsBooted() override { return booted; }
    int Reload() override { return Answer("Reload", ""); }
    int StartUnit(const std::string& unit) override;
    int StopUnit(const std::string& unit) override;
    int EnableUnit(const std::string& unit) override { return Answer("EnableUnit", unit); }
    int DisableUnit(const std::string& unit) override { return Answer("DisableUnit", unit); }
    int ResetFailedUnit(const std::string& unit) override;
    int GetActiveState(const std::string& unit, std::string& state) override;
    int GetLoadState(const std::string& unit, std::string& state) override;

  private:
    int Failure(const std::string& call) const;
    int Answer(const std::string& call, const std::string& unit);
};

// The service manager over a FakeSystemdBus, with unit files in a private folder
// (TAMSEL_SYSTEMD_UNIT_DIR) while it lives. The registry is the test's own business.
class FakeServiceManager {
  public:
    FakeServiceManager();
    ~FakeServiceManager();
    FakeServiceManager(const FakeServiceManager&) = delete;
    FakeServiceManager& operator=(const FakeServiceManager&) = delete;

    // Registers `service` as if installed earlier, in the given systemd active state.
    void InstallUnit(const std::string& service, const std::string& activeState) const;
    bool UnitExists(const std::string& service) const;
    // The unit file's text; empty when there is none.
    std::string UnitFile(const std::string& service) const;
    const TempFolder& Units() const { return units_; }
    // Hands the service manager back its real systemd connection.
    void UseRealSystemd() const;

    std::shared_ptr<FakeSystemdBus> bus = std::make_shared<FakeSystemdBus>();

  private:
    TempFolder units_{"TAMSEL_SYSTEMD_UNIT_DIR"};
};

}  // namespace tamsel::test
