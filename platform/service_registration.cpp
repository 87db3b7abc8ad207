#include "platform/service_registration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/registry.h"
#include "platform/service_types.h"
#include "platform/unique_fd.h"
#include "platform/unit_file.h"
#include "platform/win_error.h"

namespace tamsel::platform {

namespace {

constexpr const char* kServicesFolderKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

bool FailWith(DWORD code) {
    SetLastError(code);
    return false;
}

}  // namespace

std::string UnitName(const std::string& service) {
    return service + std::string(kUnitSuffix);
}

std::string UnitFilePath(const std::string& service) {
    return UnitFileFolder() + "/" + UnitName(service);
}

bool WriteUnitFile(const std::string& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        return FailWith(errno == EEXIST ? ERROR_SERVICE_EXISTS : Win32FromErrno(errno));
    }
    std::string_view left = text;
    while (!left.empty()) {
        ssize_t put = ::write(fd.get(), left.data(), left.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            int error = errno;
            fd.Close();
            ::unlink(path.c_str());
            return FailWith(Win32FromErrno(error));
        }
        left.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool WriteServiceKey(const std::string& name, const char* displayName, const char* binaryPath,
                     DWORD serviceType, DWORD startType, DWORD errorControl) {
    HKEY key;
    LONG result = RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServicesKey + name, 0, KEY_ALL_ACCESS, &key);
    if (result == ERROR_SUCCESS) {
        result = RegSetStringValue(key, "ImagePath", binaryPath);
    }
    if (result == ERROR_SUCCESS) {
        result = RegSetStringValue(key, "DisplayName", displayName);
    }
    if (result == ERROR_SUCCESS) {
        result = RegSetDwordValue(key, "Type", serviceType);
    }
    if (result == ERROR_SUCCESS) {
        result = RegSetDwordValue(key, "Start", startType);
    }
    if (result == ERROR_SUCCESS) {
        result = RegSetDwordValue(key, "ErrorControl", errorControl);
    }
    return result == ERROR_SUCCESS || FailWith(static_cast<DWORD>(result));
}

LONG RemoveServiceKey(const std::string& name) {
    return RegDeleteKey(HKEY_LOCAL_MACHINE, kServicesKey + name);
}

LONG MayRemoveServiceFiles(const std::string& name) {
    if (::faccessat(AT_FDCWD, UnitFileFolder().c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return static_cast<LONG>(Win32FromErrno(errno));
    }
    // Opening a key for writing asks the file system whether its folder may be changed.
    HKEY key;
    LONG result = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey + name, 0, KEY_SET_VALUE, &key);
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    RegCloseKey(key);
    HKEY services;
    result = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesFolderKey, 0, KEY_CREATE_SUB_KEY, &services);
    if (result == ERROR_SUCCESS) {
        RegCloseKey(services);
    }
    return result;
}

void RemoveServiceFiles(const std::string& name) {
    ::unlink(UnitFilePath(name).c_str());
    RemoveServiceKey(name);
}

std::optional<std::string> ReadUnitFile(const std::string& path, int& error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

DWORD StartTypeOf(const std::string& name) {
    HKEY key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey + name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return SERVICE_DEMAND_START;
    }
    DWORD start = SERVICE_DEMAND_START;
    RegQueryDwordValue(key, "Start", &start);
    RegCloseKey(key);
    return start;
}

}  // namespace tamsel::platform
