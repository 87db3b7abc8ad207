#pragma once

namespace tolva {

// The key under HKEY_LOCAL_MACHINE that holds the service's settings.
inline constexpr char kSettingsKey[] = "SOFTWARE\\TAMSEL\\TOLVA";

// Creates the settings key, or opens it when it exists, and closes it at once. A user who may
// not create it is not told: the rest of the program runs as usual.
void CreateSettingsKey();

}  // namespace tolva
