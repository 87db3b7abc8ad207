#pragma once
// What a registered service leaves on disk, for the service manager (service_manager.cpp): its
// unit file in UnitFileFolder() and its service key "SYSTEM\CurrentControlSet\Services\<name>"
// in the registry. Internal to the platform layer; the systemd calls are the manager's.

#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr std::string_view kUnitSuffix = ".service";

// The systemd unit of a service: "<name>" and kUnitSuffix.
std::string UnitName(const std::string& service);

// Where the service's unit file lives.
std::string UnitFilePath(const std::string& service);

// Creates the unit file, which must not exist yet (ERROR_SERVICE_EXISTS). False, with the last
// error set and nothing left behind, when it cannot be written.
bool WriteUnitFile(const std::string& path, std::string_view text);

// The whole content of the unit file, or nothing (with the errno in `error`) when it cannot be
// read.
std::optional<std::string> ReadUnitFile(const std::string& path, int& error);

// Writes the service key as the Windows manager keeps it: ImagePath, DisplayName, Type, Start
// and ErrorControl. False with the last error set when a step fails.
bool WriteServiceKey(const std::string& name, const char* displayName, const char* binaryPath,
                     DWORD serviceType, DWORD startType, DWORD errorControl);

// The Start value of the service key; SERVICE_DEMAND_START when it cannot be read.
DWORD StartTypeOf(const std::string& name);

// Removes the service key; its Win32 code (ERROR_FILE_NOT_FOUND when there was none).
LONG RemoveServiceKey(const std::string& name);

// Whether this process may remove the unit file (change the unit folder) and the service key
// (change its folder and the folder above it), as the file system judges it: ERROR_SUCCESS, or
// the refusal (ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT, ...). A missing service key needs no
// right.
LONG MayRemoveServiceFiles(const std::string& name);

// Removes the unit file and the service key, whatever is left of them.
void RemoveServiceFiles(const std::string& name);

}  // namespace tamsel::platform
