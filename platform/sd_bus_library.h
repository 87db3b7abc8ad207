#pragma once
// libsystemd's bus calls, loaded from the shared library at run time, the first time a bus call
// is made. Only the service commands talk to systemd's bus (install, remove, start, stop and the
// state query of zorvic's options and Tolva's menu); the service itself never does. So no
// program of ours links libsystemd, and it enters a process, with the compression and crypto
// libraries it depends on, only when such a command runs: never the root daemon's address
// space. The prototypes come from libsystemd's own header, so every call is checked against
// them at compile time.

#include <systemd/sd-bus.h>

#include <string>

namespace tamsel::platform {

// The file name the dynamic loader looks up (libsystemd0's soname).
inline constexpr const char* kSdBusLibraryName = "libsystemd.so.0";

// The calls the bus connection makes, each under its name in the library.
struct SdBusCalls {
    decltype(&::sd_bus_open_system) sd_bus_open_system = nullptr;
    decltype(&::sd_bus_new) sd_bus_new = nullptr;
    decltype(&::sd_bus_set_address) sd_bus_set_address = nullptr;
    decltype(&::sd_bus_start) sd_bus_start = nullptr;
    decltype(&::sd_bus_set_allow_interactive_authorization)
        sd_bus_set_allow_interactive_authorization = nullptr;
    decltype(&::sd_bus_set_method_call_timeout) sd_bus_set_method_call_timeout = nullptr;
    decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref = nullptr;
    decltype(&::sd_bus_call_method) sd_bus_call_method = nullptr;
    decltype(&::sd_bus_get_property_string) sd_bus_get_property_string = nullptr;
    decltype(&::sd_bus_message_read) sd_bus_message_read = nullptr;
    decltype(&::sd_bus_message_unref) sd_bus_message_unref = nullptr;
    decltype(&::sd_bus_error_free) sd_bus_error_free = nullptr;
    decltype(&::sd_bus_error_get_errno) sd_bus_error_get_errno = nullptr;
};

// The calls, or nullptr when the library cannot be loaded or lacks any of them (then the caller
// cannot reach systemd). The first call loads the library and the answer stays for the rest of
// the process; the library stays loaded with it.
const SdBusCalls* LoadSdBusCalls();

// Test seam: the file name the next load opens (kSdBusLibraryName when empty); forgets the load
// made before, so that the next LoadSdBusCalls loads again.
void SetSdBusLibraryForTest(const std::string& fileName);

}  // namespace tamsel::platform
