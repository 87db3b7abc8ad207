#include "platform/sd_bus_library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

namespace tamsel::platform {

namespace {

struct LibraryCloser {
    void operator()(void* library) const { ::dlclose(library); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// The one load of the process; guarded by `mutex`.
struct Load {
    std::mutex mutex;
    std::string fileName = kSdBusLibraryName;
    bool tried = false;
    LibraryHandle library;
    SdBusCalls calls;
};

Load& TheLoad() {
    static Load load;
    return load;
}

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Looks up every call under its own name; false when any is missing.
bool ResolveAll(void* library, SdBusCalls& calls) {
#define TAMSEL_RESOLVE(name) Resolve(library, #name, calls.name)
    return TAMSEL_RESOLVE(sd_bus_open_system) && TAMSEL_RESOLVE(sd_bus_new) &&
           TAMSEL_RESOLVE(sd_bus_set_address) && TAMSEL_RESOLVE(sd_bus_start) &&
           TAMSEL_RESOLVE(sd_bus_set_allow_interactive_authorization) &&
           TAMSEL_RESOLVE(sd_bus_set_method_call_timeout) &&
           TAMSEL_RESOLVE(sd_bus_flush_close_unref) && TAMSEL_RESOLVE(sd_bus_call_method) &&
           TAMSEL_RESOLVE(sd_bus_get_property_string) && TAMSEL_RESOLVE(sd_bus_message_read) &&
           TAMSEL_RESOLVE(sd_bus_message_unref) && TAMSEL_RESOLVE(sd_bus_error_free) &&
           TAMSEL_RESOLVE(sd_bus_error_get_errno);
#undef TAMSEL_RESOLVE
}

}  // namespace

const SdBusCalls* LoadSdBusCalls() {
    Load& load = TheLoad();
    std::lock_guard lock(load.mutex);
    if (!load.tried) {
        load.tried = true;
        load.library.reset(::dlopen(load.fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (load.library && !ResolveAll(load.library.get(), load.calls)) {
            load.library.reset();
        }
    }
    return load.library ? &load.calls : nullptr;
}

void SetSdBusLibraryForTest(const std::string& fileName) {
    Load& load = TheLoad();
    std::lock_guard lock(load.mutex);
    load.fileName = fileName.empty() ? kSdBusLibraryName : fileName;
    load.tried = false;
    load.library.reset();
    load.calls = SdBusCalls{};
}

}  // namespace tamsel::platform
