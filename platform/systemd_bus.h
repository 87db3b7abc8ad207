#pragma once
// The sd-bus implementation of SystemdBus (internal to the platform layer).

#include <memory>

#include "platform/service_manager.h"

namespace tamsel::platform {

std::shared_ptr<SystemdBus> MakeSdBus();

}  // namespace tamsel::platform
