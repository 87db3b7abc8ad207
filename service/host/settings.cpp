#include "service/host/settings.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/registry.h"
#include "platform/sync_objects.h"
#include "service/common/service_state.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

// Opens the key for reading, retrying an invalid handle as the system asks.
bool OpenForReading(std::string_view keyPath, tp::HKEY& key) {
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        tp::LONG result = tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, keyPath, 0, tp::KEY_READ, &key);
        if (result == tp::ERROR_SUCCESS) {
            return true;
        }
        if (result != static_cast<tp::LONG>(tp::ERROR_INVALID_HANDLE) || attempt == kOpenAttempts) {
            return false;
        }
        tp::Sleep(1);
    }
    return false;
}

}  // namespace

std::uint32_t QueryRegDword(std::string_view keyPath, std::string_view valueName,
                            std::uint32_t defaultValue) {
    tp::HKEY key;
    if (!OpenForReading(keyPath, key)) {
        return defaultValue;
    }
    std::uint32_t value = defaultValue;
    if (tp::RegQueryDwordValue(key, valueName, &value) != tp::ERROR_SUCCESS) {
        value = defaultValue;
    }
    tp::RegCloseKey(key);
    return value;
}

void QueryRegString(std::string_view keyPath, std::string_view valueName,
                    std::string_view defaultText, std::string& buffer, std::size_t bufferSize) {
    try {
        std::string field(bufferSize, '\0');
        if (bufferSize > 0) {
            std::memcpy(field.data(), defaultText.data(),
                        std::min(defaultText.size(), bufferSize - 1));
        }
        tp::HKEY key;
        if (OpenForReading(keyPath, key)) {
            tp::DWORD size = static_cast<tp::DWORD>(bufferSize);
            if (tp::RegQueryValueEx(key, valueName, nullptr, nullptr, field.data(), &size) !=
                tp::ERROR_SUCCESS) {
                std::fill(field.begin(), field.end(), '\0');
                std::memcpy(field.data(), defaultText.data(),
                            std::min(defaultText.size(), bufferSize > 0 ? bufferSize - 1 : 0));
            }
            tp::RegCloseKey(key);
        }
        buffer.assign(field.c_str());
    } catch (...) {
        buffer.clear();
    }
}

std::string BasePathFromImagePath(std::string imagePath) {
    if (!imagePath.empty() && imagePath.front() == '"') {
        imagePath.erase(0, 1);
    }
    for (std::size_t i = imagePath.size(); i-- > 1;) {
        if (imagePath[i] == '/') {
            imagePath.resize(i + 1);
            break;
        }
    }
    // Only an absolute folder other than the root is a base folder: anything else would put gip/
    // and log/ at the root or beside an arbitrary name. It counts as a missing ImagePath.
    const bool absoluteFolder = imagePath.starts_with('/') && imagePath.ends_with('/');
    if (!absoluteFolder || std::filesystem::path(imagePath).lexically_normal() == "/") {
        return {};
    }
    return imagePath;
}

void ReadSettings() {
    std::string imagePath;
    QueryRegString(kServiceKey, "ImagePath", "", imagePath, kValueBufferSize);
    mPath = BasePathFromImagePath(std::move(imagePath));
    mTimeout = QueryRegDword(kSettingsKey, "Timeout", kDefaultTimeout);
    mLogEnabled = static_cast<std::int32_t>(QueryRegDword(kSettingsKey, "LogEnabled", 0));
    mQueryIP = static_cast<std::int32_t>(QueryRegDword(kSettingsKey, "QueryIP", 0));
    QueryRegString(kSettingsKey, "QueryIPSite", "", mQueryIPSite, kValueBufferSize);
}

}  // namespace zorvic
