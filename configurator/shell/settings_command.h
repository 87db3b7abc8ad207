#pragma once

namespace tolva {

// The settings command: shows the four service settings stored under the settings key (or
// their defaults) in the settings dialog, and writes all four back when the user confirms.
void RunSettingsCommand();

}  // namespace tolva
