#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/registry.h"
#include "platform/systemd_bus.h"
#include "platform/unique_fd.h"

namespace tamsel::platform {

namespace {

constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr std::string_view kUnitSuffix = ".service";
// systemd's limit on a unit name, less the ".service" suffix.
constexpr std::size_t kMaxServiceName = 256 - 1 - kUnitSuffix.size();
// Rights a user other than root may ask of the manager.
constexpr DWORD kUnprivilegedManagerAccess = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;

std::mutex gBusMutex;
std::shared_ptr<SystemdBus> gBusOverride;

std::shared_ptr<SystemdBus> Bus() {
    std::lock_guard lock(gBusMutex);
    if (gBusOverride) {
        return gBusOverride;
    }
    return MakeSdBus();
}

bool IsValidServiceName(const char* name) {
    if (name == nullptr || *name == '\0') {
        return false;
    }
    std::string_view text(name);
    if (text.size() > kMaxServiceName) {
        return false;
    }
    for (char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == ':';
        if (!plain) {
            return false;
        }
    }
    return true;
}

std::string UnitName(const std::string& service) {
    return service + std::string(kUnitSuffix);
}

std::string UnitFilePath(const std::string& service) {
    return UnitFileFolder() + "/" + UnitName(service);
}

bool HasLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

std::string Escaped(std::string_view text, std::string_view specials) {
    std::string out;
    for (char c : text) {
        if (specials.find(c) != std::string_view::npos) {
            out += c;  // systemd reads "%%", "$$" and "\\" as one character
        }
        out += c;
    }
    return out;
}

bool FailWith(DWORD code) {
    SetLastError(code);
    return false;
}

bool FailWithErrno(int negativeErrno) {
    SetLastErrorFromErrno(-negativeErrno);
    return false;
}

bool CheckService(const SC_HANDLE& service, DWORD needed) {
    if (!service || service.IsManager()) {
        return FailWith(ERROR_INVALID_HANDLE);
    }
    if ((service.Access() & needed) != needed) {
        return FailWith(ERROR_ACCESS_DENIED);
    }
    return true;
}

DWORD StateFromActiveState(const std::string& state) {
    if (state == "active" || state == "reloading") {
        return SERVICE_RUNNING;
    }
    if (state == "activating") {
        return SERVICE_START_PENDING;
    }
    if (state == "deactivating") {
        return SERVICE_STOP_PENDING;
    }
    return SERVICE_STOPPED;
}

bool QueryState(const SC_HANDLE& service, SERVICE_STATUS& status) {
    std::string active;
    int result = Bus()->GetActiveState(UnitName(service.ServiceName()), active);
    if (result < 0) {
        return FailWithErrno(result);
    }
    status = SERVICE_STATUS{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = StateFromActiveState(active);
    if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOP_PENDING) {
        status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    }
    return true;
}

// Creates the unit file; it must not exist yet.
bool WriteUnitFile(const std::string& path, const std::string& text) {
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

// The service key, as the Windows manager keeps it.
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

void RemoveServiceFiles(const std::string& name) {
    ::unlink(UnitFilePath(name).c_str());
    RegDeleteKey(HKEY_LOCAL_MACHINE, kServicesKey + name);
}

}  // namespace

ServiceHandle ServiceHandle::Manager(DWORD access) {
    ServiceHandle handle;
    handle.access_ = access;
    handle.open_ = true;
    return handle;
}

ServiceHandle ServiceHandle::Service(std::string name, DWORD access) {
    ServiceHandle handle = Manager(access);
    handle.name_ = std::move(name);
    return handle;
}

std::string UnitFileFolder() {
    const char* relocated = std::getenv("TAMSEL_SYSTEMD_UNIT_DIR");
    if (relocated != nullptr && *relocated != '\0') {
        return relocated;
    }
    return kDefaultUnitFolder;
}

std::string ComposeUnitFile(std::string_view displayName, std::string_view binaryPathName) {
    std::string text = "[Unit]\n";
    text += "Description=" + Escaped(displayName, "%") + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + Escaped(binaryPathName, "%$\\") + "\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

void SetSystemdBusForTest(std::shared_ptr<SystemdBus> bus) {
    std::lock_guard lock(gBusMutex);
    gBusOverride = std::move(bus);
}

SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName, DWORD desiredAccess) {
    if ((machineName != nullptr && *machineName != '\0') ||
        (databaseName != nullptr && *databaseName != '\0')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    if (!Bus()->IsBooted()) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return {};
    }
    if (geteuid() != 0 && (desiredAccess & ~kUnprivilegedManagerAccess) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return ServiceHandle::Manager(desiredAccess);
}

SC_HANDLE CreateService(const SC_HANDLE& manager, const char* serviceName, const char* displayName,
                        DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const char* binaryPathName, const char* /*loadOrderGroup*/, DWORD* tagId,
                        const char* /*dependencies*/, const char* /*serviceStartName*/,
                        const char* /*password*/) {
    if (!manager.IsManager()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    if ((manager.Access() & SC_MANAGER_CREATE_SERVICE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    if (!IsValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    std::string name = serviceName;
    const char* shown = (displayName != nullptr) ? displayName : serviceName;
    if ((startType != SERVICE_AUTO_START && startType != SERVICE_DEMAND_START) ||
        binaryPathName == nullptr || *binaryPathName == '\0' || HasLineEnd(binaryPathName) ||
        HasLineEnd(shown)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    if (tagId != nullptr) {
        *tagId = 0;
    }
    if (!WriteUnitFile(UnitFilePath(name), ComposeUnitFile(shown, binaryPathName))) {
        return {};
    }
    if (!WriteServiceKey(name, shown, binaryPathName, serviceType, startType, errorControl)) {
        DWORD error = GetLastError();
        RemoveServiceFiles(name);
        SetLastError(error);
        return {};
    }
    auto bus = Bus();
    int result = bus->Reload();
    if (result >= 0 && startType == SERVICE_AUTO_START) {
        result = bus->EnableUnit(UnitName(name));
    }
    if (result < 0) {
        RemoveServiceFiles(name);
        bus->Reload();
        SetLastErrorFromErrno(-result);
        return {};
    }
    return ServiceHandle::Service(std::move(name), desiredAccess);
}

SC_HANDLE OpenService(const SC_HANDLE& manager, const char* serviceName, DWORD desiredAccess) {
    if (!manager.IsManager()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    if (!IsValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    struct stat info {};
    if (::stat(UnitFilePath(serviceName).c_str(), &info) != 0) {
        SetLastError(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : Win32FromErrno(errno));
        return {};
    }
    if (geteuid() != 0 && (desiredAccess & ~SERVICE_QUERY_STATUS) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return ServiceHandle::Service(serviceName, desiredAccess);
}

BOOL QueryServiceStatus(const SC_HANDLE& service, SERVICE_STATUS* status) {
    if (status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CheckService(service, SERVICE_QUERY_STATUS) && QueryState(service, *status);
}

BOOL StartService(const SC_HANDLE& service, DWORD /*argc*/, const char** /*argv*/) {
    SERVICE_STATUS status;
    if (!CheckService(service, SERVICE_START) || !QueryState(service, status)) {
        return FALSE;
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
        return FailWith(ERROR_SERVICE_ALREADY_RUNNING);
    }
    int result = Bus()->StartUnit(UnitName(service.ServiceName()));
    return result >= 0 || FailWithErrno(result);
}

BOOL ControlService(const SC_HANDLE& service, DWORD control, SERVICE_STATUS* status) {
    if (status == nullptr) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    if (control == SERVICE_CONTROL_INTERROGATE) {
        return CheckService(service, SERVICE_QUERY_STATUS) && QueryState(service, *status);
    }
    if (control != SERVICE_CONTROL_STOP) {
        return FailWith(ERROR_INVALID_SERVICE_CONTROL);
    }
    if (!CheckService(service, SERVICE_STOP) || !QueryState(service, *status)) {
        return FALSE;
    }
    if (status->dwCurrentState == SERVICE_STOPPED) {
        return FailWith(ERROR_SERVICE_NOT_ACTIVE);
    }
    if (status->dwCurrentState != SERVICE_RUNNING) {
        return FailWith(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    int result = Bus()->StopUnit(UnitName(service.ServiceName()));
    if (result < 0) {
        return FailWithErrno(result);
    }
    status->dwCurrentState = SERVICE_STOP_PENDING;
    return TRUE;
}

BOOL DeleteService(const SC_HANDLE& service) {
    if (!CheckService(service, DELETE)) {
        return FALSE;
    }
    const std::string& name = service.ServiceName();
    auto bus = Bus();
    bus->DisableUnit(UnitName(name));
    if (::unlink(UnitFilePath(name).c_str()) != 0) {
        return FailWith(errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : Win32FromErrno(errno));
    }
    RegDeleteKey(HKEY_LOCAL_MACHINE, kServicesKey + name);
    int result = bus->Reload();
    return result >= 0 || FailWithErrno(result);
}

BOOL CloseServiceHandle(SC_HANDLE& handle) {
    if (!handle) {
        return FailWith(ERROR_INVALID_HANDLE);
    }
    handle.Close();
    return TRUE;
}

}  // namespace tamsel::platform
