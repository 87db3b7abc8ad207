#include "configurator/shell/service_commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "configurator/shell/test_dlg.h"
#include "platform/service_manager.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"

namespace tolva {

namespace sc = tamsel::platform;

namespace {

constexpr char kStartNotInstalled[] = "サービスが組込まれていないため\n開始できませんでした。";
constexpr char kStarted[] = "サービスが開始されました。";
constexpr char kStartRefused[] = "サービスが開始できませんでした。";
constexpr char kStopNotInstalled[] = "サービスが組込まれていません。";
constexpr char kStopped[] = "サービスが停止されました。";
constexpr char kStopRefused[] = "サービスが停止できませんでした。";
constexpr char kRemoveNotInstalled[] = "サービスが組込まれていないため\n削除できませんでした。";
constexpr char kRemoved[] = "組込まれているサービスを削除しました。";
constexpr char kRemoveRefused[] = "サービスを削除できませんでした。";
constexpr char kRemoveNotStoppable[] = "サービスが停止できない為削除できませんでした。";
constexpr char kAlreadyInstalled[] = "サービスは既に組込まれています。(%s) ";
constexpr char kInstallRefused[] = "サービスが組込まれませんでした。(%s) ";
constexpr char kInstalled[] = "サービスが組込まれました。(%s) ";
// Told when a command cannot reach the service manager, or cannot start the test run.
constexpr char kNoServiceManager[] =
    "サービスを管理する systemd に接続できないため\nサービスを操作できませんでした。";
constexpr char kNoServiceRights[] = "サービスを操作する権限がないため\n操作できませんでした。";
constexpr char kManagerRefused[] = "サービスの管理に接続できませんでした。(0x%1)";
constexpr char kNoServiceProgram[] =
    "サービスのプログラムが見つからないため\nテストを実行できませんでした。(%1)";

constexpr char kServiceProgram[] = "zorvic";
// Tolva's own program path is taken into this many bytes, terminator included. A longer path
// would be cut short and name the wrong folder, so the service is not registered from it.
constexpr qsizetype kModulePathBytes = 512;

void Show(QWidget* parent, const QString& text) {
    ShowMessage(parent, text, QMessageBox::Ok, QMessageBox::Warning);
}

// A command that did what was asked is told with the information icon, not as a warning.
void ShowDone(QWidget* parent, const QString& text) {
    ShowMessage(parent, text, QMessageBox::Ok, QMessageBox::Information);
}

void Show(QWidget* parent, const char* text) {
    Show(parent, QString::fromUtf8(text));
}

void ShowWithPath(QWidget* parent, const char* format, const QString& path) {
    Show(parent, QString::fromUtf8(format).replace(QStringLiteral("%s"), path));
}

sc::SC_HANDLE OpenManager() {
    return sc::OpenSCManager(nullptr, nullptr, sc::SC_MANAGER_ALL_ACCESS);
}

// Opens the manager for a command; when that fails, the user is told what is missing: systemd
// as the running service manager, or the rights to control services.
sc::SC_HANDLE OpenManagerOrTell(QWidget* parent) {
    sc::SC_HANDLE manager = OpenManager();
    if (!manager) {
        const sc::DWORD error = sc::GetLastError();
        if (error == sc::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            Show(parent, kNoServiceManager);
        } else if (error == sc::ERROR_ACCESS_DENIED) {
            Show(parent, kNoServiceRights);
        } else {
            Show(parent, QString::fromUtf8(kManagerRefused).arg(error, 0, 16));
        }
    }
    return manager;
}

// The text for a command that failed: when systemd (or polkit, which it asks) or the file
// system refused it for want of rights, the user is told so; any other failure keeps the
// command's own text.
const char* RefusalText(const char* text) {
    return sc::GetLastError() == sc::ERROR_ACCESS_DENIED ? kNoServiceRights : text;
}

sc::SC_HANDLE OpenOurService(const sc::SC_HANDLE& manager, const char* serviceName = kServiceName) {
    return sc::OpenService(manager, serviceName, sc::SERVICE_ALL_ACCESS);
}

// The service's current state, or 0 when its status cannot be read.
sc::DWORD CurrentState(const sc::SC_HANDLE& service) {
    sc::SERVICE_STATUS status;
    return sc::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

bool SendStop(const sc::SC_HANDLE& service) {
    sc::SERVICE_STATUS status;
    return sc::ControlService(service, sc::SERVICE_CONTROL_STOP, &status) != sc::FALSE;
}

QString ServiceFolder() {
    return QCoreApplication::applicationDirPath();
}

bool OwnPathFits() {
    return QFile::encodeName(QCoreApplication::applicationFilePath()).size() < kModulePathBytes;
}

bool CreateOurService(const sc::SC_HANDLE& manager, const QString& programPath) {
    const QByteArray quoted = '"' + QFile::encodeName(programPath) + '"';
    sc::SC_HANDLE service = sc::CreateService(
        manager, kServiceName, kServiceDisplayName, sc::SERVICE_ALL_ACCESS,
        sc::SERVICE_WIN32_OWN_PROCESS, sc::SERVICE_AUTO_START, sc::SERVICE_ERROR_NORMAL,
        quoted.constData(), nullptr, nullptr, "", nullptr, nullptr);
    return static_cast<bool>(service);
}

}  // namespace

int QueryServiceState(const char* serviceName) {
    const sc::SC_HANDLE manager = OpenManager();
    if (!manager) {
        return -1;
    }
    const sc::SC_HANDLE service = OpenOurService(manager, serviceName);
    if (!service) {
        return -1;
    }
    switch (CurrentState(service)) {
        case sc::SERVICE_STOPPED:
            return 0;
        case sc::SERVICE_RUNNING:
            return 1;
        default:
            return -1;
    }
}

ServiceCondition QueryServiceCondition() {
    const sc::SC_HANDLE manager = OpenManager();
    if (!manager) {
        return sc::GetLastError() == sc::ERROR_ACCESS_DENIED ? ServiceCondition::kNoRights
                                                             : ServiceCondition::kNoManager;
    }
    const sc::SC_HANDLE service = OpenOurService(manager);
    if (!service) {
        return ServiceCondition::kNotInstalled;
    }
    switch (CurrentState(service)) {
        case sc::SERVICE_STOPPED:
            return ServiceCondition::kStopped;
        case sc::SERVICE_RUNNING:
            return ServiceCondition::kRunning;
        default:
            return ServiceCondition::kBetweenStates;
    }
}

QString ServiceProgramPath() {
    QString folder = ServiceFolder();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + QString::fromLatin1(kServiceProgram);
}

void RunServiceStart(QWidget* parent) {
    const sc::SC_HANDLE manager = OpenManagerOrTell(parent);
    if (!manager) {
        return;
    }
    const sc::SC_HANDLE service = OpenOurService(manager);
    if (!service) {
        Show(parent, kStartNotInstalled);
        return;
    }
    if (CurrentState(service) == sc::SERVICE_STOPPED) {
        if (sc::StartService(service, 0, nullptr)) {
            ShowDone(parent, QString::fromUtf8(kStarted));
        } else {
            Show(parent, RefusalText(kStartRefused));
        }
    }
}

void StopService(QWidget* parent) {
    const sc::SC_HANDLE manager = OpenManagerOrTell(parent);
    if (!manager) {
        return;
    }
    const sc::SC_HANDLE service = OpenOurService(manager);
    if (!service) {
        Show(parent, kStopNotInstalled);
        return;
    }
    if (CurrentState(service) == sc::SERVICE_RUNNING) {
        if (SendStop(service)) {
            ShowDone(parent, QString::fromUtf8(kStopped));
        } else {
            Show(parent, RefusalText(kStopRefused));
        }
    }
}

// A stopped service is deleted; a running one is sent the stop control and, once that is
// accepted, deleted at once: the manager removes it when it has stopped. A user who may not
// delete it (only root may remove its unit file and service key) is told so before anything is
// stopped, and the service keeps running.
void RunServiceRemove(QWidget* parent) {
    const sc::SC_HANDLE manager = OpenManagerOrTell(parent);
    if (!manager) {
        return;
    }
    sc::SC_HANDLE service = OpenOurService(manager);
    if (!service) {
        Show(parent, kRemoveNotInstalled);
        return;
    }
    if (!sc::CanDeleteService(service)) {
        Show(parent, RefusalText(kRemoveRefused));
        return;
    }
    const sc::DWORD state = CurrentState(service);
    const bool deletable =
        state == sc::SERVICE_STOPPED || (state == sc::SERVICE_RUNNING && SendStop(service));
    const bool deleted = deletable && sc::DeleteService(service);
    const char* refusal = RefusalText(deletable ? kRemoveRefused : kRemoveNotStoppable);
    sc::CloseServiceHandle(service);
    if (deleted) {
        ShowDone(parent, QString::fromUtf8(kRemoved));
    } else {
        Show(parent, refusal);
    }
}

void RunServiceInstall(QWidget* parent) {
    const QString programPath = ServiceProgramPath();
    const sc::SC_HANDLE manager = OpenManagerOrTell(parent);
    if (!manager) {
        return;
    }
    if (const sc::SC_HANDLE existing = OpenOurService(manager)) {
        ShowWithPath(parent, kAlreadyInstalled, programPath);
        return;
    }
    if (!OwnPathFits()) {
        ShowWithPath(parent, kInstallRefused, programPath);
    } else if (CreateOurService(manager, programPath)) {
        ShowDone(parent, QString::fromUtf8(kInstalled).replace(QStringLiteral("%s"), programPath));
    } else if (sc::GetLastError() == sc::ERROR_ACCESS_DENIED) {
        Show(parent, kNoServiceRights);
    } else {
        ShowWithPath(parent, kInstallRefused, programPath);
    }
}

void RunServiceStop(QWidget* parent) {
    StopService(parent);
}

// The test runs with the user's own rights: the address check is any user's, the trigger root's
// and the group's, the log everyone's to read. Nothing is stopped, so a test that cannot ask for
// a pass leaves the service as it was. Without the service program there is nothing to test.
void RunServiceTest(QWidget* parent) {
    const QString program = ServiceProgramPath();
    if (!QFileInfo(program).isExecutable()) {
        Show(parent, QString::fromUtf8(kNoServiceProgram).arg(program));
        return;
    }
    CTestDlg dlg(program, parent);
    dlg.Start();
    RunModal(dlg);
}

}  // namespace tolva
