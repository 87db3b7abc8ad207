#pragma once
// The administrator's provider profiles: a folder of <name>.ini files that the package never
// installs, replaces or removes, read by zorvic and Tolva before the profiles shipped in the
// install folder's tbl/. A profile there wins over a shipped one of the same name, so that an
// administrator's domains and changes survive every upgrade.

#include <cstdlib>
#include <string>

namespace tamsel::platform {

inline constexpr char kDefaultAdminProfileFolder[] = "/etc/tamsel/tbl";
// Names another folder for tests and demos, as TAMSEL_REGISTRY does for the registry.
inline constexpr char kAdminProfileFolderVariable[] = "TAMSEL_ADMIN_PROFILES";

// The folder, without a trailing "/": $TAMSEL_ADMIN_PROFILES when set and not empty, else
// kDefaultAdminProfileFolder.
inline std::string AdminProfileFolder() {
    const char* relocated = std::getenv(kAdminProfileFolderVariable);
    return relocated != nullptr && *relocated != '\0' ? relocated : kDefaultAdminProfileFolder;
}

}  // namespace tamsel::platform
