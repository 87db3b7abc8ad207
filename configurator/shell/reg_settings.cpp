#include "configurator/shell/reg_settings.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace tolva {

namespace reg = tamsel::platform;

namespace {

// The root's name a key path may start with to mean HKEY_CLASSES_ROOT.
constexpr std::string_view kClassesRootName = "HKEY_CLASSES_ROOT";

// Opens a key under HKEY_LOCAL_MACHINE; an unopened key when that fails.
reg::HKEY OpenKey(const char* keyPath, reg::REGSAM access) {
    reg::HKEY key;
    if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, keyPath, 0, access, &key) !=
        reg::ERROR_SUCCESS) {
        return {};
    }
    return key;
}

// Opens the key for writing, sets the value and closes the key; a set that fails is reported
// even though the close that follows succeeds.
reg::LONG WriteValue(const char* keyPath, const char* valueName, reg::DWORD type, const void* data,
                     reg::DWORD size) {
    reg::HKEY key;
    const reg::LONG opened =
        reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, keyPath, 0, reg::KEY_WRITE, &key);
    if (opened != reg::ERROR_SUCCESS) {
        return opened;
    }
    const reg::LONG set = reg::RegSetValueEx(key, valueName, 0, type, data, size);
    const reg::LONG closed = reg::RegCloseKey(key);
    return set != reg::ERROR_SUCCESS ? set : closed;
}

}  // namespace

std::int32_t ReadRegDword(const char* keyPath, const char* valueName, std::int32_t defaultValue) {
    reg::HKEY key = OpenKey(keyPath, reg::KEY_READ);
    if (!key) {
        return defaultValue;
    }
    reg::DWORD value = 0;
    const reg::LONG result = reg::RegQueryDwordValue(key, valueName, &value);
    reg::RegCloseKey(key);
    return result == reg::ERROR_SUCCESS ? static_cast<std::int32_t>(value) : defaultValue;
}

std::string ReadRegString(const char* keyPath, const char* valueName, const char* defaultText,
                          std::size_t bufferBytes) {
    std::vector<char> buffer(bufferBytes + 1, '\0');  // one zero more ends any text
    std::strncpy(buffer.data(), defaultText, bufferBytes);
    // No HKEY_CLASSES_ROOT exists on this platform: such a key never opens.
    if (std::string_view(keyPath).find(kClassesRootName) != std::string_view::npos) {
        return buffer.data();
    }
    reg::HKEY key = OpenKey(keyPath, reg::KEY_READ);
    if (!key) {
        return buffer.data();
    }
    auto size = static_cast<reg::DWORD>(bufferBytes);
    const reg::LONG result =
        reg::RegQueryValueEx(key, valueName, nullptr, nullptr, buffer.data(), &size);
    reg::RegCloseKey(key);
    if (result != reg::ERROR_SUCCESS) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        std::strncpy(buffer.data(), defaultText, bufferBytes);
    }
    return buffer.data();
}

reg::LONG WriteRegDword(const char* keyPath, const char* valueName, std::int32_t value) {
    return WriteValue(keyPath, valueName, reg::REG_DWORD, &value, sizeof value);
}

reg::LONG WriteRegString(const char* keyPath, const char* valueName, const std::string& text) {
    return WriteValue(keyPath, valueName, reg::REG_SZ, text.c_str(),
                      static_cast<reg::DWORD>(text.size() + 1));
}

}  // namespace tolva
