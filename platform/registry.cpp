#include "platform/registry.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/registry_key_folders.h"
#include "platform/registry_value_files.h"

namespace tamsel::platform {

using namespace registry_internal;

namespace {

std::atomic<int> gOpenFaults{0};

bool WantsWrite(REGSAM access) {
    return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
}

}  // namespace

RegKey::RegKey(RegKey&& other) noexcept
    : path_(std::move(other.path_)),
      access_(other.access_),
      open_(other.open_),
      predefined_(other.predefined_) {
    other.open_ = false;
    other.predefined_ = false;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
        access_ = other.access_;
        open_ = other.open_;
        predefined_ = other.predefined_;
        other.open_ = false;
        other.predefined_ = false;
    }
    return *this;
}

RegKey RegKey::Root() {
    RegKey key;
    key.access_ = KEY_ALL_ACCESS;
    key.open_ = true;
    key.predefined_ = true;
    return key;
}

RegKey RegKey::Opened(std::string path, REGSAM access) {
    RegKey key;
    key.path_ = std::move(path);
    key.access_ = access;
    key.open_ = true;
    return key;
}

LONG RegOpenKeyEx(const HKEY& parent, std::string_view subKey, DWORD /*options*/, REGSAM desired,
                  HKEY* result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = RegKey();
    for (int left = gOpenFaults.load(); left > 0;) {
        if (gOpenFaults.compare_exchange_weak(left, left - 1)) {
            return ERROR_INVALID_HANDLE;
        }
    }
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    auto parts = SplitKeyPath(subKey);
    if (!parts) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string path = JoinPath(parent.Path(), *parts);
    LONG error = ERROR_SUCCESS;
    if (!IsFolder(FolderOf(path), error)) {
        return error;
    }
    if (WantsWrite(desired)) {
        if (LONG allowed = MayChangeFolder(FolderOf(path)); allowed != ERROR_SUCCESS) {
            return allowed;
        }
    }
    *result = RegKey::Opened(std::move(path), desired);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(const HKEY& parent, std::string_view subKey, DWORD /*options*/, REGSAM desired,
                    HKEY* result, DWORD* disposition) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = RegKey();
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    auto parts = SplitKeyPath(subKey);
    if (!parts) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string path = JoinPath(parent.Path(), *parts);
    LONG error = ERROR_SUCCESS;
    bool exists = IsFolder(FolderOf(path), error);
    if (exists && WantsWrite(desired)) {
        if (LONG allowed = MayChangeFolder(FolderOf(path)); allowed != ERROR_SUCCESS) {
            return allowed;
        }
    }
    bool created = false;
    if (!exists) {
        auto all = SplitKeyPath(path);
        LONG made = MakeFolders(RegistryRootFolder(), *all, created);
        if (made != ERROR_SUCCESS) {
            return made;
        }
    }
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = RegKey::Opened(std::move(path), desired);
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(const HKEY& key, std::string_view valueName, DWORD* /*reserved*/, DWORD* type,
                     void* data, DWORD* dataSize) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsValidValueName(valueName) || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string content;
    LONG read = ReadValueFile(FolderOf(key.Path()) + "/" + std::string(valueName), content);
    if (read != ERROR_SUCCESS) {
        return read;
    }
    auto value = ParseValue(content);
    if (!value) {
        return ERROR_INVALID_DATA;
    }
    if (value->type == REG_SZ) {
        value->bytes.push_back('\0');
    }
    if (type != nullptr) {
        *type = value->type;
    }
    DWORD size = static_cast<DWORD>(value->bytes.size());
    DWORD room = (dataSize != nullptr) ? *dataSize : 0;
    if (dataSize != nullptr) {
        *dataSize = size;
    }
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (size > room) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value->bytes.data(), size);
    return ERROR_SUCCESS;
}

LONG RegQueryDwordValue(const HKEY& key, std::string_view valueName, DWORD* value) {
    if (value == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof number;
    // The type is known once the value was read, whether or not its data fitted.
    const LONG result = RegQueryValueEx(key, valueName, nullptr, &type, &number, &size);
    if ((result == ERROR_SUCCESS || result == ERROR_MORE_DATA) && type != REG_DWORD) {
        return ERROR_INVALID_DATA;
    }
    if (result == ERROR_SUCCESS) {
        *value = number;
    }
    return result;
}

LONG RegSetValueEx(const HKEY& key, std::string_view valueName, DWORD /*reserved*/, DWORD type,
                   const void* data, DWORD dataSize) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsValidValueName(valueName) || (data == nullptr && dataSize != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((key.Access() & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    const char* bytes = static_cast<const char*>(data);
    std::string stored;
    if (type == REG_DWORD) {
        if (dataSize < 4) {
            return ERROR_INVALID_PARAMETER;
        }
        stored.assign(bytes, 4);
    } else if (type == REG_SZ) {
        std::string_view text(bytes == nullptr ? "" : bytes, dataSize);
        stored.assign(text.substr(0, text.find('\0')));
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    if (stored.size() > kMaxRegistryValueBytes) {
        return ERROR_INVALID_PARAMETER;
    }
    return ReplaceFileAtomically(FolderOf(key.Path()), std::string(valueName),
                                 FormatValue(type, stored));
}

LONG RegSetDwordValue(const HKEY& key, std::string_view valueName, DWORD value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    }
    return RegSetValueEx(key, valueName, 0, REG_DWORD, bytes, sizeof bytes);
}

LONG RegSetStringValue(const HKEY& key, std::string_view valueName, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    return RegSetValueEx(key, valueName, 0, REG_SZ, text.data(), static_cast<DWORD>(text.size()));
}

LONG RegDeleteValue(const HKEY& key, std::string_view valueName) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsValidValueName(valueName)) {
        return ERROR_INVALID_PARAMETER;
    }
    if ((key.Access() & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    std::string path = FolderOf(key.Path()) + "/" + std::string(valueName);
    if (::unlink(path.c_str()) != 0) {
        return (errno == ENOENT) ? ERROR_FILE_NOT_FOUND : static_cast<LONG>(Win32FromErrno(errno));
    }
    return ERROR_SUCCESS;
}

LONG RegDeleteKey(const HKEY& parent, std::string_view subKey) {
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    auto parts = SplitKeyPath(subKey);
    if (!parts || parts->empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string folder = FolderOf(JoinPath(parent.Path(), *parts));
    LONG error = ERROR_SUCCESS;
    if (!IsFolder(folder, error)) {
        return error;
    }
    // Nothing is removed unless the whole key may go: its values and then its folder.
    for (const std::string& changed : {folder, ParentFolder(folder)}) {
        if (LONG allowed = MayChangeFolder(changed); allowed != ERROR_SUCCESS) {
            return allowed;
        }
    }
    return RemoveKeyFolder(folder);
}

LONG RegCloseKey(HKEY& key) {
    if (!key.open_) {
        return ERROR_INVALID_HANDLE;
    }
    if (!key.predefined_) {
        key = RegKey();
    }
    return ERROR_SUCCESS;
}

void SetRegistryOpenFaultsForTest(int count) {
    gOpenFaults.store(count);
}

}  // namespace tamsel::platform
