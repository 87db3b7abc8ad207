#include "platform/registry_layout.h"

#include <cstdlib>

namespace tamsel::platform {

std::string RegistryRootFolder() {
    const char* relocated = std::getenv("TAMSEL_REGISTRY");
    if (relocated != nullptr && *relocated != '\0') {
        return relocated;
    }
    return kDefaultRegistryRoot;
}

}  // namespace tamsel::platform
