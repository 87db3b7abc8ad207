#include "platform/systemd_bus.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/sd_bus_library.h"
#include "platform/systemd_notify.h"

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

struct BusCloser {
    decltype(&sd_bus_flush_close_unref) close = nullptr;
    void operator()(sd_bus* bus) const { close(bus); }
};
struct MessageUnref {
    decltype(&sd_bus_message_unref) unref = nullptr;
    void operator()(sd_bus_message* message) const { unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd_bus_error freed on scope exit.
struct BusError {
    explicit BusError(const SdBusCalls& calls) : sd(calls) {}
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd.sd_bus_error_free(&error); }
    int Errno(int result) const {
        int fromError = sd.sd_bus_error_get_errno(&error);
        return fromError > 0 ? -fromError : result;
    }

    const SdBusCalls& sd;
    sd_bus_error error = SD_BUS_ERROR_NULL;
};

// One connection to the system manager, with the library calls it is made through.
struct Connection {
    const SdBusCalls& sd;
    BusPtr bus;
};

BusPtr OpenSystem(const SdBusCalls& sd) {
    sd_bus* bus = nullptr;
    if (sd.sd_bus_open_system(&bus) < 0) {
        return BusPtr(nullptr, BusCloser{sd.sd_bus_flush_close_unref});
    }
    return BusPtr(bus, BusCloser{sd.sd_bus_flush_close_unref});
}

BusPtr OpenPrivate(const SdBusCalls& sd) {
    sd_bus* raw = nullptr;
    if (sd.sd_bus_new(&raw) < 0) {
        return BusPtr(nullptr, BusCloser{sd.sd_bus_flush_close_unref});
    }
    BusPtr bus(raw, BusCloser{sd.sd_bus_flush_close_unref});
    if (sd.sd_bus_set_address(raw, kPrivateAddress) < 0 || sd.sd_bus_start(raw) < 0) {
        bus.reset();
    }
    return bus;
}

// The system bus, or, for root where no bus daemon answers, systemd's private socket; nothing
// when libsystemd cannot be loaded or neither answers. Who may do what is systemd's decision
// (and polkit's, which systemd asks): every call allows interactive authorisation, so that where
// the system's policy asks for a password the desktop's prompt appears; a refusal comes back as
// -EACCES.
std::optional<Connection> Open() {
    const SdBusCalls* sd = LoadSdBusCalls();
    if (sd == nullptr) {
        return std::nullopt;
    }
    BusPtr bus = OpenSystem(*sd);
    if (!bus && ::geteuid() == 0) {
        bus = OpenPrivate(*sd);
    }
    if (!bus || sd->sd_bus_set_allow_interactive_authorization(bus.get(), 1) < 0 ||
        sd->sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec) < 0) {
        return std::nullopt;
    }
    return Connection{*sd, std::move(bus)};
}

// Calls a method of the manager over a new connection; 0 or a negative errno.
template <typename... Arguments>
int CallManager(const char* method, const char* types, Arguments... arguments) {
    std::optional<Connection> connection = Open();
    if (!connection) {
        return kSystemdUnreachable;
    }
    const SdBusCalls& sd = connection->sd;
    BusError error(sd);
    sd_bus_message* raw = nullptr;
    int result =
        sd.sd_bus_call_method(connection->bus.get(), kDestination, kManagerPath, kManagerInterface,
                              method, &error.error, &raw, types, arguments...);
    MessagePtr reply(raw, MessageUnref{sd.sd_bus_message_unref});
    return result < 0 ? error.Errno(result) : 0;
}

// Loads the unit (systemd answers for a unit without a file, too) and reads one of its text
// properties.
int GetUnitProperty(const std::string& unit, const char* property, std::string& value) {
    std::optional<Connection> connection = Open();
    if (!connection) {
        return kSystemdUnreachable;
    }
    const SdBusCalls& sd = connection->sd;
    sd_bus* bus = connection->bus.get();
    BusError error(sd);
    sd_bus_message* raw = nullptr;
    int result = sd.sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface,
                                       "LoadUnit", &error.error, &raw, "s", unit.c_str());
    MessagePtr reply(raw, MessageUnref{sd.sd_bus_message_unref});
    if (result < 0) {
        return error.Errno(result);
    }
    const char* path = nullptr;
    result = sd.sd_bus_message_read(reply.get(), "o", &path);
    if (result < 0) {
        return result;
    }
    char* text = nullptr;
    result = sd.sd_bus_get_property_string(bus, kDestination, path, kUnitInterface, property,
                                           &error.error, &text);
    if (result < 0) {
        return error.Errno(result);
    }
    value = text;
    std::free(text);
    return 0;
}

// Talks to the system manager over one connection per call.
class SdBus final : public SystemdBus {
  public:
    bool IsBooted() override { return SystemdBooted(); }
    int Reload() override { return CallManager("Reload", ""); }
    int StartUnit(const std::string& unit) override {
        return CallManager("StartUnit", "ss", unit.c_str(), "replace");
    }
    int StopUnit(const std::string& unit) override {
        return CallManager("StopUnit", "ss", unit.c_str(), "replace");
    }
    int EnableUnit(const std::string& unit) override {
        return CallManager("EnableUnitFiles", "asbb", 1, unit.c_str(), 0, 0);
    }
    int DisableUnit(const std::string& unit) override {
        return CallManager("DisableUnitFiles", "asb", 1, unit.c_str(), 0);
    }
    int ResetFailedUnit(const std::string& unit) override {
        return CallManager("ResetFailedUnit", "s", unit.c_str());
    }
    int GetActiveState(const std::string& unit, std::string& state) override {
        return GetUnitProperty(unit, "ActiveState", state);
    }
    int GetLoadState(const std::string& unit, std::string& state) override {
        return GetUnitProperty(unit, "LoadState", state);
    }
};

}  // namespace

std::shared_ptr<SystemdBus> MakeSdBus() {
    return std::make_shared<SdBus>();
}

}  // namespace tamsel::platform
