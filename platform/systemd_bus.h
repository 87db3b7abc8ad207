#pragma once
// The sd-bus implementation of SystemdBus (internal to the platform layer). Its bus calls go
// through libsystemd loaded at run time (sd_bus_library.h); where it cannot be loaded, every
// call answers kSystemdUnreachable.

#include <memory>

#include "platform/systemd_bus_interface.h"

namespace tamsel::platform {

std::shared_ptr<SystemdBus> MakeSdBus();

}  // namespace tamsel::platform
