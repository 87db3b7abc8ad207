#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/service_registration.h"
#include "platform/systemd_bus.h"

namespace tamsel::platform {

namespace {

// systemd's limit on a unit name, less the ".service" suffix.
constexpr std::size_t kMaxServiceName = 256 - 1 - kUnitSuffix.size();
// CheckUnitLoaded's result when systemd did not load a unit (not an errno).
constexpr int kUnitNotLoaded = -0x10000;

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

bool HasLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

bool FailWith(DWORD code) {
    SetLastError(code);
    return false;
}

// A failed systemd call's result as the last error.
void SetLastErrorFromBus(int result) {
    if (result == kSystemdUnreachable) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    } else {
        SetLastErrorFromErrno(-result);
    }
}

bool FailWithErrno(int negativeErrno) {
    SetLastErrorFromBus(negativeErrno);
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

// After a reload: whether systemd loaded the unit from the file just written.
int CheckUnitLoaded(SystemdBus& bus, const std::string& unit) {
    std::string load;
    int result = bus.GetLoadState(unit, load);
    if (result < 0) {
        return result;
    }
    return load == "loaded" ? 0 : kUnitNotLoaded;
}

// Takes a service back out of systemd when a step of its creation failed; `result` says which.
SC_HANDLE UndoCreate(SystemdBus& bus, const std::string& name, int result) {
    RemoveServiceFiles(name);
    bus.Reload();
    if (result == kUnitNotLoaded) {
        SetLastError(ERROR_INVALID_DATA);
    } else {
        SetLastErrorFromBus(result);
    }
    return {};
}

// Undoes the disabling of a deletion that did not go through, for a service that starts
// automatically.
void EnableAgain(SystemdBus& bus, const std::string& name) {
    if (StartTypeOf(name) == SERVICE_AUTO_START) {
        bus.EnableUnit(UnitName(name));
    }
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
    std::optional<std::string> unit = ComposeUnitFile(shown, binaryPathName);
    if (!unit) {
        SetLastError(ERROR_BAD_PATHNAME);
        return {};
    }
    if (tagId != nullptr) {
        *tagId = 0;
    }
    if (!WriteUnitFile(UnitFilePath(name), *unit)) {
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
    if (result >= 0) {
        result = CheckUnitLoaded(*bus, UnitName(name));
    }
    if (result >= 0 && startType == SERVICE_AUTO_START) {
        result = bus->EnableUnit(UnitName(name));
    }
    if (result < 0) {
        return UndoCreate(*bus, name, result);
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

BOOL CanDeleteService(const SC_HANDLE& service) {
    if (!CheckService(service, DELETE)) {
        return FALSE;
    }
    LONG allowed = MayRemoveServiceFiles(service.ServiceName());
    return allowed == ERROR_SUCCESS || FailWith(static_cast<DWORD>(allowed));
}

BOOL DeleteService(const SC_HANDLE& service) {
    if (!CanDeleteService(service)) {
        return FALSE;
    }
    const std::string& name = service.ServiceName();
    const std::string path = UnitFilePath(name);
    int error = 0;
    std::optional<std::string> text = ReadUnitFile(path, error);
    if (!text) {
        return FailWith(error == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : Win32FromErrno(error));
    }
    // Every systemd call that can fail comes before anything is removed, or is undone.
    auto bus = Bus();
    int result = bus->DisableUnit(UnitName(name));
    if (result < 0) {
        return FailWithErrno(result);
    }
    if (::unlink(path.c_str()) != 0) {
        DWORD code = errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : Win32FromErrno(errno);
        EnableAgain(*bus, name);
        return FailWith(code);
    }
    result = bus->Reload();
    if (result < 0) {
        WriteUnitFile(path, *text);
        EnableAgain(*bus, name);
        return FailWithErrno(result);
    }
    // A unit that had failed would stay listed as failed without its file; one that is not
    // loaded any more (-ENOENT) has nothing to clear. The service is gone either way.
    bus->ResetFailedUnit(UnitName(name));
    LONG removed = RemoveServiceKey(name);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND ||
           FailWith(static_cast<DWORD>(removed));
}

BOOL CloseServiceHandle(SC_HANDLE& handle) {
    if (!handle) {
        return FailWith(ERROR_INVALID_HANDLE);
    }
    handle.Close();
    return TRUE;
}

}  // namespace tamsel::platform
