#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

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
// CheckUnitLoaded's result when systemd did not load a unit (not an errno).
constexpr int kUnitNotLoaded = -0x10000;
// Folders that ProtectHome= hides from a service; a program below one of them gets them
// read-only instead, so that it can still run and write its own folder.
constexpr std::string_view kHomeFolders[] = {"/home/", "/root/", "/run/user/"};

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

// Doubles "%", which systemd reads as the start of a specifier everywhere in a unit file.
std::string SpecifiersEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%') {
            out += c;
        }
        out += c;
    }
    return out;
}

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not a valid one (overlong
// forms, surrogates and values above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) {
        return 0;
    }
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid =
        value >= kSmallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return valid ? length : 0;
}

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

bool IsBelowHomeFolder(std::string_view path) {
    for (std::string_view home : kHomeFolders) {
        if (path.starts_with(home)) {
            return true;
        }
    }
    return false;
}

// The sandbox of the service, which runs as root: the whole system read-only except the
// program's own folder (where the data files live); no new privileges, no devices, a private
// /tmp, the kernel's settings, modules, logs and clock out of reach, only the address families
// that name resolution, HTTP, syslog, sd_notify, the trigger socket and the DNS cache flush over
// D-Bus use, and only the system calls of an ordinary service. Of root's capabilities it keeps
// only the one to read and write files whatever their owner, as the design's system account.
std::string HardeningLines(const std::string& folder) {
    std::string text;
    text += "NoNewPrivileges=yes\n";
    text += "ProtectSystem=strict\n";
    text += "ReadWritePaths=\"" + SpecifiersEscaped(folder) + "\"\n";
    text += IsBelowHomeFolder(folder + "/") ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
    text += "PrivateTmp=yes\n";
    text += "PrivateDevices=yes\n";
    text += "PrivateIPC=yes\n";
    text += "PrivateMounts=yes\n";
    text += "ProtectKernelTunables=yes\n";
    text += "ProtectKernelModules=yes\n";
    text += "ProtectKernelLogs=yes\n";
    text += "ProtectControlGroups=yes\n";
    text += "ProtectClock=yes\n";
    text += "ProtectHostname=yes\n";
    text += "ProtectProc=invisible\n";
    text += "ProcSubset=pid\n";
    text += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n";
    text += "RestrictNamespaces=yes\n";
    text += "RestrictRealtime=yes\n";
    text += "RestrictSUIDSGID=yes\n";
    text += "LockPersonality=yes\n";
    text += "MemoryDenyWriteExecute=yes\n";
    text += "SystemCallArchitectures=native\n";
    text += "SystemCallFilter=@system-service\n";
    text += "SystemCallFilter=~@privileged @resources\n";
    text += "SystemCallErrorNumber=EPERM\n";
    text += "CapabilityBoundingSet=CAP_DAC_OVERRIDE\n";
    return text;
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

// Creates the unit file; it must not exist yet.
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

// The whole content of a file, or nothing (with the errno in `error`) when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path, int& error) {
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
    DWORD size = sizeof start;
    RegQueryValueEx(key, "Start", nullptr, nullptr, &start, &size);
    RegCloseKey(key);
    return start;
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

std::string UnitFileFolder() {
    const char* relocated = std::getenv("TAMSEL_SYSTEMD_UNIT_DIR");
    if (relocated != nullptr && *relocated != '\0') {
        return relocated;
    }
    return kDefaultUnitFolder;
}

std::string ProgramOfCommand(std::string_view binaryPathName) {
    if (!binaryPathName.starts_with('"')) {
        return std::string(binaryPathName);
    }
    binaryPathName.remove_prefix(1);
    std::size_t end = binaryPathName.find('"');
    if (end == std::string_view::npos || end + 1 != binaryPathName.size()) {
        return {};
    }
    return std::string(binaryPathName.substr(0, end));
}

bool IsUnitProgramPath(std::string_view program) {
    if (!program.starts_with('/') || program.ends_with('/') || !IsValidUtf8(program)) {
        return false;
    }
    for (char c : program) {
        bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        if (control || c == '\\' || c == '\'' || c == '"') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ComposeUnitFile(std::string_view displayName,
                                           std::string_view binaryPathName) {
    std::string program = ProgramOfCommand(binaryPathName);
    if (!IsUnitProgramPath(program)) {
        return std::nullopt;
    }
    const std::string folder = program.substr(0, std::max<std::size_t>(program.rfind('/'), 1));
    std::string text = "[Unit]\n";
    text += "Description=" + SpecifiersEscaped(displayName) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=\"" + SpecifiersEscaped(program) + "\"\n";
    text += "TimeoutStopSec=" + std::to_string(kServiceStopTimeoutSeconds) + "\n";
    text += "StandardOutput=null\n";
    text += "Restart=on-failure\n";
    text += HardeningLines(folder);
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

BOOL DeleteService(const SC_HANDLE& service) {
    if (!CheckService(service, DELETE)) {
        return FALSE;
    }
    const std::string& name = service.ServiceName();
    const std::string path = UnitFilePath(name);
    int error = 0;
    std::optional<std::string> text = ReadWholeFile(path, error);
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
    LONG removed = RegDeleteKey(HKEY_LOCAL_MACHINE, kServicesKey + name);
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
