#pragma once
// The service control manager, provided by systemd.
//
// A service is the systemd unit "<name>.service" (Type=notify). CreateService writes its unit
// file to /etc/systemd/system (or $TAMSEL_SYSTEMD_UNIT_DIR), writes the service key
// "SYSTEM\CurrentControlSet\Services\<name>" (ImagePath = the binary path as given, DisplayName,
// Start, Type), reloads systemd, checks that systemd loaded the unit, and enables it only for
// SERVICE_AUTO_START. Start, stop, status and delete go to systemd over D-Bus: the system bus,
// or, for root where no bus daemon runs, systemd's private socket. The layer makes no test of
// its own of who the caller is: systemd (asking polkit, with interactive authorisation allowed)
// decides on its calls and the file system on the unit file and the service key; a refusal of
// either fails with ERROR_ACCESS_DENIED. Every call that fails sets the last error; a call that
// cannot reach systemd at all fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
//
// service_manager.cpp makes the calls below and talks to systemd; unit_file.h composes the unit
// file's text; service_registration.cpp writes, reads and removes the unit file and the service
// key.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service_types.h"
#include "platform/systemd_bus_interface.h"
#include "platform/unit_file.h"
#include "platform/win_error.h"
#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD DELETE = 0x10000;

// A move-only handle to the manager or to one service; closed by CloseServiceHandle or on
// destruction. False when a call failed.
class ServiceHandle {
  public:
    ServiceHandle() = default;
    ServiceHandle(ServiceHandle&&) noexcept = default;
    ServiceHandle& operator=(ServiceHandle&&) noexcept = default;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() = default;

    explicit operator bool() const { return open_; }
    bool IsManager() const { return open_ && name_.empty(); }
    const std::string& ServiceName() const { return name_; }  // empty for the manager
    DWORD Access() const { return access_; }

    static ServiceHandle Manager(DWORD access);
    static ServiceHandle Service(std::string name, DWORD access);
    void Close() { *this = ServiceHandle(); }

  private:
    std::string name_;
    DWORD access_ = 0;
    bool open_ = false;
};

using SC_HANDLE = ServiceHandle;

// Connects to the local manager, for any caller. Fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when systemd is not the running init system,
// ERROR_INVALID_PARAMETER for a remote machine or another database.
SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName, DWORD desiredAccess);

// Registers a service (see above). ERROR_SERVICE_EXISTS when its unit file exists;
// ERROR_INVALID_NAME for a name that is not a plain unit name; ERROR_INVALID_PARAMETER for a
// start type other than auto/demand or a path or display name with a line end;
// ERROR_BAD_PATHNAME, before anything is written, for a program path systemd cannot run as
// named (see ComposeUnitFile); ERROR_INVALID_DATA when systemd did not load the unit it wrote.
// Any failure after the unit file was written removes it and the service key again. Load-order
// group, tag, dependencies, account and password are accepted and ignored (the unit runs as
// root).
SC_HANDLE CreateService(const SC_HANDLE& manager, const char* serviceName, const char* displayName,
                        DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                        const char* dependencies, const char* serviceStartName,
                        const char* password);

// Opens a registered service; ERROR_SERVICE_DOES_NOT_EXIST when its unit file is missing.
SC_HANDLE OpenService(const SC_HANDLE& manager, const char* serviceName, DWORD desiredAccess);

// The unit's state: active -> SERVICE_RUNNING (accepts stop), activating -> START_PENDING,
// deactivating -> STOP_PENDING (accepts stop), anything else -> SERVICE_STOPPED.
BOOL QueryServiceStatus(const SC_HANDLE& service, SERVICE_STATUS* status);

// Starts the unit; ERROR_SERVICE_ALREADY_RUNNING when it is not stopped. Arguments are ignored.
BOOL StartService(const SC_HANDLE& service, DWORD argc, const char** argv);

// SERVICE_CONTROL_STOP stops the unit (ERROR_SERVICE_NOT_ACTIVE when it is stopped,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it is starting); SERVICE_CONTROL_INTERROGATE only
// reports. `status` receives the state after the control. Other controls:
// ERROR_INVALID_SERVICE_CONTROL.
BOOL ControlService(const SC_HANDLE& service, DWORD control, SERVICE_STATUS* status);

// Disables the unit, removes its unit file, reloads systemd, clears a failed state the unit was
// left in, and removes the service key. A caller who may not remove the unit file or the service
// key (CanDeleteService) is refused before anything is asked of systemd. A failed systemd call
// before or at the reload leaves the service registered as it was (the unit file is put back) and
// fails with its error. A running unit stays loaded until it stops, as a service marked for
// deletion.
BOOL DeleteService(const SC_HANDLE& service);

// Whether the caller may delete the service: remove its unit file from the unit folder and its
// service key from the registry, as the file system judges it for the caller (installed, only
// root may). FALSE, with ERROR_ACCESS_DENIED or the file system's other refusal as the last
// error, when it may not. A caller that stops a service before deleting it asks first, so that a
// removal that cannot be done leaves the service running; DeleteService asks too, before its
// first systemd call. TRUE says nothing of systemd's own decision on those calls.
BOOL CanDeleteService(const SC_HANDLE& service);

// Closes the handle; FALSE with ERROR_INVALID_HANDLE when it was not open.
BOOL CloseServiceHandle(SC_HANDLE& handle);

// Test seam: replaces the sd-bus connection (nullptr restores it).
void SetSystemdBusForTest(std::shared_ptr<SystemdBus> bus);

}  // namespace tamsel::platform
