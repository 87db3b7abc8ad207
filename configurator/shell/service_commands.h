#pragma once

#include <QString>

class QWidget;

namespace tolva {

// The update service as registered with the service manager.
inline constexpr char kServiceName[] = "ZORVIC";
inline constexpr char kServiceDisplayName[] = "TAMSEL Dynamic-DNS Client";

// The service's state as the menus see it: 1 installed and running, 0 installed and stopped,
// -1 anything else (no access to the manager, not installed, status unreadable, or between
// states).
int QueryServiceState(const char* serviceName);

// The service's state as the test dialog tells it.
enum class ServiceCondition {
    kRunning,
    kStopped,
    kBetweenStates,  // starting, stopping, or its status unreadable
    kNotInstalled,
    kNoManager,  // systemd is not the running service manager
    kNoRights,   // the manager refused this user
};
ServiceCondition QueryServiceCondition();

// The service program: "zorvic" in the folder of Tolva's own program file.
QString ServiceProgramPath();

// The service commands. Each reports its outcome in a message box over `parent`, except for
// the silent cases: the service is not in the state the command needs (start, stop). A command
// that systemd or the file system refuses for want of rights says so. None of them waits for
// the service to change state.
void RunServiceStart(QWidget* parent);
void RunServiceStop(QWidget* parent);
void RunServiceInstall(QWidget* parent);
void RunServiceRemove(QWidget* parent);
// The test dialog (CTestDlg): the address check "zorvic -query", then a pass asked of the running
// service through its trigger, with the pass's lines from the activity log. It never stops the
// service; a service that is stopped can be started from it.
void RunServiceTest(QWidget* parent);

}  // namespace tolva
