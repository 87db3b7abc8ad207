#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

class QWidget;

namespace tolva {

// The four service settings under the settings key.
struct ServiceSettings {
    std::int32_t timeout = 0;
    std::int32_t logEnabled = 0;
    std::int32_t queryIp = 0;
    std::string queryIpSite;
};

// The stored settings, each one's default where it is missing or unreadable.
ServiceSettings LoadServiceSettings();

// Writes all four, each on its own: one that fails leaves the others to run. Gives the message
// for the user when any of them could not be written: which ones (by the dialog's labels) and
// why.
std::optional<QString> StoreServiceSettings(const ServiceSettings& settings);

// The settings command: shows the four service settings (or their defaults) in the settings
// dialog, owned by `parent`, and writes all four back when the user confirms; a setting that
// cannot be written is told.
void RunSettingsCommand(QWidget* parent);

}  // namespace tolva
