#pragma once
// Where the registry lives and the value types it stores: what the registry's calls and the
// files below them (key folders, value files) share.

#include <cstddef>
#include <string>

#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;

// The largest value file the store reads; a bigger file is ERROR_INVALID_DATA.
inline constexpr std::size_t kMaxRegistryValueBytes = 1 << 20;

// The folder that holds HKEY_LOCAL_MACHINE on an installed system.
inline constexpr const char* kDefaultRegistryRoot = "/etc/tamsel/registry";

// The folder that holds HKEY_LOCAL_MACHINE: $TAMSEL_REGISTRY when set and not empty, else
// kDefaultRegistryRoot.
std::string RegistryRootFolder();

}  // namespace tamsel::platform
