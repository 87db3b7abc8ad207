#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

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

// Talks to the system manager over one system-bus connection per call.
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

    int GetActiveState(const std::string& unit, std::string& state) override {
        BusPtr bus = Open();
        if (!bus) {
            return -ECONNREFUSED;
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
        char* value = nullptr;
        result = sd_bus_get_property_string(bus.get(), kDestination, path, kUnitInterface,
                                            "ActiveState", &error.error, &value);
        if (result < 0) {
            return error.Errno(result);
        }
        state = value;
        std::free(value);
        return 0;
    }

  private:
    static BusPtr Open() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            return nullptr;
        }
        return BusPtr(bus);
    }

    template <typename Method>
    int Call(const char* /*what*/, Method method) {
        BusPtr bus = Open();
        if (!bus) {
            return -ECONNREFUSED;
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
