#pragma once
// What the service manager needs from systemd, as an interface of its own: the sd-bus
// connection (systemd_bus.h) provides it, and tests put a stand-in in its place.

#include <cerrno>
#include <string>

namespace tamsel::platform {

// What a SystemdBus call returns when systemd cannot be reached: neither the system bus nor
// systemd's private socket answers, or libsystemd, through which both are reached, cannot be
// loaded.
inline constexpr int kSystemdUnreachable = -ECONNREFUSED;

// Each call returns 0 or a negative errno (kSystemdUnreachable when systemd cannot be reached).
class SystemdBus {
  public:
    virtual ~SystemdBus() = default;
    virtual bool IsBooted() = 0;
    virtual int Reload() = 0;
    virtual int StartUnit(const std::string& unit) = 0;
    virtual int StopUnit(const std::string& unit) = 0;
    virtual int EnableUnit(const std::string& unit) = 0;
    virtual int DisableUnit(const std::string& unit) = 0;
    // Forgets a failed state; -ENOENT when systemd has no such unit loaded.
    virtual int ResetFailedUnit(const std::string& unit) = 0;
    // "active", "activating", "deactivating", "inactive", "failed", ...
    virtual int GetActiveState(const std::string& unit, std::string& state) = 0;
    // "loaded", "not-found", "bad-setting", "error", "masked", ...
    virtual int GetLoadState(const std::string& unit, std::string& state) = 0;
};

}  // namespace tamsel::platform
