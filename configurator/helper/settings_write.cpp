#include "configurator/helper/settings_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "configurator/domains_core/helper_protocol.h"
#include "configurator/helper/safe_folder.h"
#include "platform/registry.h"
#include "platform/win_error.h"

namespace tolva::helper {

namespace {

namespace tp = tamsel::platform;

// The parts of the settings key's path, as folders below the registry's folder.
constexpr const char* kKeyFolders[] = {"SOFTWARE", "TAMSEL", "TOLVA"};

struct Setting {
    std::string_view name;
    SettingKind kind = SettingKind::None;
    std::int32_t number = 0;
    std::string_view text;
};

bool Parse(std::string_view name, std::string_view value, Setting& setting, std::string& why) {
    setting = {name, KindOfSetting(name), 0, value};
    switch (setting.kind) {
        case SettingKind::Number:
            if (const auto number = ParseSettingNumber(value)) {
                if (name == kTimeoutValue && !IsHonouredTimeout(*number)) {
                    why = std::string(name) + ": outside " + std::to_string(kMinTimeoutSeconds) +
                          " to " + std::to_string(kMaxTimeoutSeconds) +
                          " seconds, the waits the service honours";
                    return false;
                }
                setting.number = *number;
                return true;
            }
            why = std::string(name) + ": not a signed 32-bit decimal number";
            return false;
        case SettingKind::Text:
            if (IsAcceptableSiteText(value)) {
                return true;
            }
            why = std::string(name) + ": longer than " + std::to_string(kSiteTextBytes) +
                  " bytes or holding a control character";
            return false;
        case SettingKind::None:
            break;
    }
    why = std::string(name) + ": not a setting the helper writes";
    return false;
}

// The registry's folder and each folder of the settings key that exists: real folders, root's
// alone. The missing ones will be made by root in a folder nobody else may change. A registry
// folder that is missing altogether is not the helper's to make (the package makes it).
int CheckKeyFolders(std::string& why) {
    struct stat info {};
    if (::stat(tp::RegistryRootFolder().c_str(), &info) != 0) {
        why = "registry folder " + tp::RegistryRootFolder() + ": " + std::strerror(errno);
        return kWriteFailed;
    }
    tp::UniqueFd folder = OpenRootsFolder(tp::RegistryRootFolder(), why);
    if (!folder) {
        why = "registry folder " + why;
        return kUnsafeFolder;
    }
    std::string shown = tp::RegistryRootFolder();
    for (const char* part : kKeyFolders) {
        shown += std::string("/") + part;
        tp::UniqueFd next(
            ::openat(folder.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT) {
            return kDone;
        }
        if (!next) {
            why = shown + ": " + std::strerror(errno);
            return kUnsafeFolder;
        }
        if (!IsRootsAlone(next.get(), shown, why)) {
            return kUnsafeFolder;
        }
        folder = std::move(next);
    }
    return kDone;
}

std::string Described(std::string_view name, tp::LONG code) {
    std::string text;
    tp::FormatMessage(static_cast<tp::DWORD>(code), text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return std::string(name) + ": " + text;
}

}  // namespace

int WriteSettings(std::span<const std::string_view> pairs, std::string& why) {
    if (pairs.empty() || pairs.size() % 2 != 0) {
        why = "settings come in name and value pairs";
        return kUsage;
    }
    std::vector<Setting> settings(pairs.size() / 2);
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!Parse(pairs[2 * i], pairs[2 * i + 1], settings[i], why)) {
            return kRefusedInput;
        }
    }
    if (const int checked = CheckKeyFolders(why); checked != kDone) {
        return checked;
    }
    tp::HKEY key;
    if (const tp::LONG made =
            tp::RegCreateKeyEx(tp::HKEY_LOCAL_MACHINE, kSettingsKey, 0, tp::KEY_SET_VALUE, &key);
        made != tp::ERROR_SUCCESS) {
        why = Described(kSettingsKey, made);
        return kWriteFailed;
    }
    for (const Setting& setting : settings) {
        const tp::LONG set =
            setting.kind == SettingKind::Number
                ? tp::RegSetDwordValue(key, setting.name, static_cast<tp::DWORD>(setting.number))
                : tp::RegSetStringValue(key, setting.name, setting.text);
        if (set != tp::ERROR_SUCCESS) {
            why = Described(setting.name, set);
            return kWriteFailed;
        }
    }
    return kDone;
}

}  // namespace tolva::helper
