#include "configurator/shell/settings_key.h"

#include "platform/registry.h"

namespace tolva {

void CreateSettingsKey() {
    namespace reg = tamsel::platform;
    reg::HKEY key;
    reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, kSettingsKey, reg::REG_OPTION_NON_VOLATILE,
                        reg::KEY_ALL_ACCESS, &key);
    if (key) {
        reg::RegCloseKey(key);
    }
}

}  // namespace tolva
