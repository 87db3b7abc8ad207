#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/service_manager.h"
#include "platform/systemd_bus.h"

namespace tamsel::platform {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
// systemd's own socket: a direct connection to the manager (not a bus client), open to root.
constexpr const char* kPrivateAddress = "unix:path=/run/systemd/private";
// How long a call may wait for its answer. A call that needs authorisation waits while the
// person at the desktop answers the system's password prompt, so this is far above sd-bus's
// default of 25 s.
constexpr std::uint64_t kCallTimeoutUsec = 120ULL * 1000 * 1000;

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

// sd_bus_error freed on scope exit.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    int Errno(int result) const {
        int fromError = sd_bus_error_get_errno(&error);
        return fromError > 0 ? -fromError : result;
    }
};

// Talks to the system manager over one connection per call: the system bus, or, for root where
// no bus daemon answers, systemd's private socket. Who may do what is systemd's decision (and
// polkit's, which systemd asks): every call allows interactive authorisation, so that where the
// system's policy asks for a password the desktop's prompt appears; a refusal comes back as
// -EACCES.
class SdBus final : public SystemdBus {
  public:
    bool IsBooted() override { return sd_booted() > 0; }

    int Reload() override {
        return Call("Reload", [](sd_bus* bus, sd_bus_error* error, sd_bus_message** reply) {
            return sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "Reload",
                                      error, reply, "");
        });
    }

    int StartUnit(const std::string& unit) override { return UnitJob("StartUnit", unit); }
    int StopUnit(const std::string& unit) override { return UnitJob("StopUnit", unit); }

    int EnableUnit(const std::string& unit) override {
        return Call("Enable", [&](sd_bus* bus, sd_bus_error* error, sd_bus_message** reply) {
            return sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface,
                                      "EnableUnitFiles", error, reply, "asbb", 1, unit.c_str(), 0,
                                      0);
        });
    }

    int DisableUnit(const std::string& unit) override {
        return Call("Disable", [&](sd_bus* bus, sd_bus_error* error, sd_bus_message** reply) {
            return sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface,
                                      "DisableUnitFiles", error, reply, "asb", 1, unit.c_str(), 0);
        });
    }

    int ResetFailedUnit(const std::string& unit) override {
        return Call("ResetFailed", [&](sd_bus* bus, sd_bus_error* error, sd_bus_message** reply) {
            return sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface,
                                      "ResetFailedUnit", error, reply, "s", unit.c_str());
        });
    }

    int GetActiveState(const std::string& unit, std::string& state) override {
        return GetUnitProperty(unit, "ActiveState", state);
    }

    int GetLoadState(const std::string& unit, std::string& state) override {
        return GetUnitProperty(unit, "LoadState", state);
    }

  private:
    static BusPtr Open() {
        BusPtr bus = OpenSystem();
        if (!bus && ::geteuid() == 0) {
            bus = OpenPrivate();
        }
        if (bus && (sd_bus_set_allow_interactive_authorization(bus.get(), 1) < 0 ||
                    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec) < 0)) {
            return nullptr;
        }
        return bus;
    }

    static BusPtr OpenSystem() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            return nullptr;
        }
        return BusPtr(bus);
    }

    static BusPtr OpenPrivate() {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) {
            return nullptr;
        }
        BusPtr bus(raw);
        if (sd_bus_set_address(raw, kPrivateAddress) < 0 || sd_bus_start(raw) < 0) {
            return nullptr;
        }
        return bus;
    }

    // Loads the unit (systemd answers for a unit without a file, too) and reads one of its text
    // properties.
    int GetUnitProperty(const std::string& unit, const char* property, std::string& value) {
        BusPtr bus = Open();
        if (!bus) {
            return kSystemdUnreachable;
        }
        BusError error;
        sd_bus_message* raw = nullptr;
        int result = sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManagerInterface,
                                        "LoadUnit", &error.error, &raw, "s", unit.c_str());
        MessagePtr reply(raw);
        if (result < 0) {
            return error.Errno(result);
        }
        const char* path = nullptr;
        result = sd_bus_message_read(reply.get(), "o", &path);
        if (result < 0) {
            return result;
        }
        char* text = nullptr;
        result = sd_bus_get_property_string(bus.get(), kDestination, path, kUnitInterface, property,
                                            &error.error, &text);
        if (result < 0) {
            return error.Errno(result);
        }
        value = text;
        std::free(text);
        return 0;
    }

    template <typename Method>
    int Call(const char* /*what*/, Method method) {
        BusPtr bus = Open();
        if (!bus) {
            return kSystemdUnreachable;
        }
        BusError error;
        sd_bus_message* raw = nullptr;
        int result = method(bus.get(), &error.error, &raw);
        MessagePtr reply(raw);
        return result < 0 ? error.Errno(result) : 0;
    }

    int UnitJob(const char* methodName, const std::string& unit) {
        return Call(methodName, [&](sd_bus* bus, sd_bus_error* error, sd_bus_message** reply) {
            return sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface,
                                      methodName, error, reply, "ss", unit.c_str(), "replace");
        });
    }
};

}  // namespace

std::shared_ptr<SystemdBus> MakeSdBus() {
    return std::make_shared<SdBus>();
}

}  // namespace tamsel::platform
