// The service manager over a stand-in for systemd: unit files, the service key, states.
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/registry.h"
#include "tests/support/fake_systemd/fake_systemd_bus.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace tp = tamsel::platform;
using tamsel::test::FakeServiceManager;
using tamsel::test::FakeSystemdBus;
using tamsel::test::TempFolder;

namespace {

TEST(UnitFileTest, ComposesANotifyUnitThatRunsTheProgramAndStopsWithinOneExchange) {
    EXPECT_EQ(tp::ComposeUnitFile("TAMSEL Dynamic-DNS Client", "\"/opt/tamsel/zorvic\""),
              "[Unit]\n"
              "Description=TAMSEL Dynamic-DNS Client\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "NotifyAccess=main\n"
              "ExecStart=\"/opt/tamsel/zorvic\"\n"
              "TimeoutStopSec=660\n"
              "StandardOutput=null\n"
              "Restart=on-failure\n"
              "RuntimeDirectory=tamsel\n"
              "RuntimeDirectoryMode=0755\n"
              "NoNewPrivileges=yes\n"
              "ProtectSystem=strict\n"
              "ReadWritePaths=\"/opt/tamsel\"\n"
              "ProtectHome=yes\n"
              "PrivateTmp=yes\n"
              "PrivateDevices=yes\n"
              "PrivateIPC=yes\n"
              "PrivateMounts=yes\n"
              "ProtectKernelTunables=yes\n"
              "ProtectKernelModules=yes\n"
              "ProtectKernelLogs=yes\n"
              "ProtectControlGroups=yes\n"
              "ProtectClock=yes\n"
              "ProtectHostname=yes\n"
              "ProtectProc=invisible\n"
              "ProcSubset=pid\n"
              "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
              "RestrictNamespaces=yes\n"
              "RestrictRealtime=yes\n"
              "RestrictSUIDSGID=yes\n"
              "LockPersonality=yes\n"
              "MemoryDenyWriteExecute=yes\n"
              "SystemCallArchitectures=native\n"
              "SystemCallFilter=@system-service\n"
              "SystemCallFilter=~@privileged @resources\n"
              "SystemCallErrorNumber=EPERM\n"
              "CapabilityBoundingSet=CAP_DAC_OVERRIDE\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

// The one writable place is the program's folder, named as systemd reads it ("%" doubled,
// quoted); a folder under the home folders keeps them readable, so that the program can run.
TEST(UnitFileTest, TheServiceMayWriteOnlyItsOwnFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"/opt/tamsel/zorvic\"", "ReadWritePaths=\"/opt/tamsel\"\nProtectHome=yes\n"},
        {"\"/opt/with space/zorvic\"", "ReadWritePaths=\"/opt/with space\"\nProtectHome=yes\n"},
        {"\"/opt/per%cent/zorvic\"", "ReadWritePaths=\"/opt/per%%cent\"\nProtectHome=yes\n"},
        {"\"/opt/x${HOME}y/zorvic\"", "ReadWritePaths=\"/opt/x${HOME}y\"\nProtectHome=yes\n"},
        {"\"/zorvic\"", "ReadWritePaths=\"/\"\nProtectHome=yes\n"},
        {"\"/homes/zorvic\"", "ReadWritePaths=\"/homes\"\nProtectHome=yes\n"},
        {"\"/home/user/tamsel/zorvic\"",
         "ReadWritePaths=\"/home/user/tamsel\"\nProtectHome=read-only\n"},
        {"\"/root/zorvic\"", "ReadWritePaths=\"/root\"\nProtectHome=read-only\n"},
        {"\"/run/user/1000/zorvic\"", "ReadWritePaths=\"/run/user/1000\"\nProtectHome=read-only\n"},
    };
    for (auto [command, lines] : cases) {
        SCOPED_TRACE(command);
        std::optional<std::string> text = tp::ComposeUnitFile("d", command);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(lines), std::string::npos) << *text;
        EXPECT_EQ(text->find("ReadWritePaths="), text->rfind("ReadWritePaths=")) << *text;
    }
}

// ExecStart= as systemd reads it back: "%" starts a specifier anywhere, "$" is never expanded in
// the program, and quotes keep blanks and ";" inside the one path.
TEST(UnitFileTest, WritesTheProgramSoThatSystemdRunsExactlyThatPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"/opt/with space/zorvic\"", "ExecStart=\"/opt/with space/zorvic\"\n"},
        {"\"/opt/per%cent/%n\"", "ExecStart=\"/opt/per%%cent/%%n\"\n"},
        {"\"/opt/dol$lar/${HOME}/zorvic\"", "ExecStart=\"/opt/dol$lar/${HOME}/zorvic\"\n"},
        {"\"/opt/semi;colon/zorvic\"", "ExecStart=\"/opt/semi;colon/zorvic\"\n"},
        {"\"/opt/\xe3\x82\xbf\xe3\x83\xa0/zorvic\"",
         "ExecStart=\"/opt/\xe3\x82\xbf\xe3\x83\xa0/zorvic\"\n"},
        {"/opt/unquoted/zorvic", "ExecStart=\"/opt/unquoted/zorvic\"\n"},
    };
    for (auto [command, line] : cases) {
        SCOPED_TRACE(command);
        std::optional<std::string> text = tp::ComposeUnitFile("d", command);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(line), std::string::npos) << *text;
    }
    std::optional<std::string> text = tp::ComposeUnitFile("100% %n", "\"/opt/z\"");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Description=100%% %%n\n"), std::string::npos) << *text;
}

// systemd refuses these in an executable name however they are quoted or escaped, or cannot
// carry them at all: nothing is composed.
TEST(UnitFileTest, RefusesProgramsSystemdCannotRunAsNamed) {
    const char* cases[] = {
        "\"/opt/back\\slash/zorvic\"",
        "\"/opt/single'quote/zorvic\"",
        "\"/opt/dq\"uote/zorvic\"",
        "\"/opt/tab\tbed/zorvic\"",
        "\"/opt/del\x7f/zorvic\"",
        "\"/opt/latin1\xe9/zorvic\"",
        "\"/opt/overlong\xc0\xaf/zorvic\"",
        "\"/opt/surrogate\xed\xa0\x80/zorvic\"",
        "\"/opt/cut\xe3\x82/zorvic\"",
        "\"relative/zorvic\"",
        "\"/opt/folder/\"",
        "\"/opt/unclosed/zorvic",
        "\"/opt/zorvic\" -debug",
        "\"\"",
    };
    for (const char* command : cases) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(tp::ComposeUnitFile("d", command));
    }
}

TEST(UnitFileTest, TheProgramOfACommandIsBetweenItsQuotes) {
    EXPECT_EQ(tp::ProgramOfCommand("\"/opt/a b/zorvic\""), "/opt/a b/zorvic");
    EXPECT_EQ(tp::ProgramOfCommand("/opt/zorvic"), "/opt/zorvic");
    EXPECT_EQ(tp::ProgramOfCommand("\"/opt/zorvic\" x"), "");
    EXPECT_EQ(tp::ProgramOfCommand("\"/opt/zorvic"), "");
}

class ServiceManagerTest : public ::testing::Test {
  protected:
    tp::SC_HANDLE Create(tp::DWORD startType = tp::SERVICE_DEMAND_START,
                         const char* command = "\"/opt/tamsel/zorvic\"") {
        tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
        EXPECT_TRUE(manager);
        return tp::CreateService(manager, "ZORVIC", "TAMSEL Dynamic-DNS Client",
                                 tp::SERVICE_ALL_ACCESS, tp::SERVICE_WIN32_OWN_PROCESS, startType,
                                 tp::SERVICE_ERROR_NORMAL, command, nullptr, nullptr, "", nullptr,
                                 nullptr);
    }
    tp::SC_HANDLE Open() {
        tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
        return tp::OpenService(manager, "ZORVIC", tp::SERVICE_ALL_ACCESS);
    }
    std::string ImagePath() {
        tp::HKEY key;
        if (tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ZORVIC",
                             0, tp::KEY_READ, &key) != tp::ERROR_SUCCESS) {
            return "<no key>";
        }
        char text[256] = {};
        tp::DWORD size = sizeof text;
        tp::RegQueryValueEx(key, "ImagePath", nullptr, nullptr, text, &size);
        return text;
    }
    bool UnitExists() const { return manager_.UnitExists("ZORVIC"); }
    std::string UnitFile() const { return manager_.UnitFile("ZORVIC"); }

    TempFolder registry_{"TAMSEL_REGISTRY"};
    FakeServiceManager manager_;
    const std::shared_ptr<FakeSystemdBus> bus_ = manager_.bus;
};

TEST_F(ServiceManagerTest, ManagerNeedsSystemdAsInit) {
    bus_->booted = false;
    EXPECT_FALSE(tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    bus_->booted = true;
    EXPECT_FALSE(tp::OpenSCManager("otherhost", nullptr, tp::SC_MANAGER_ALL_ACCESS));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_PARAMETER);
}

// The layer makes no test of who calls: an ordinary user opens the manager and the service,
// and what systemd refuses (as polkit would where no rule and no password allows it) or what
// the file system refuses (the unit folder) comes back as ERROR_ACCESS_DENIED.
TEST_F(ServiceManagerTest, AnOrdinaryUserIsRefusedBySystemdAndTheFileSystemNotByTheLayer) {
    ASSERT_EQ(::geteuid(), 0u) << "the test needs root to drop to another user";
    manager_.InstallUnit("ZORVIC", "inactive");
    // Like /etc/systemd/system: everyone may read it, only root may write it.
    ASSERT_EQ(::chmod(manager_.Units().path().c_str(), 0755), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(90);
        }
        int failures = 0;
        tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
        tp::SC_HANDLE service = tp::OpenService(manager, "ZORVIC", tp::SERVICE_ALL_ACCESS);
        failures += !manager || !service;
        tp::SERVICE_STATUS status;
        failures += !tp::QueryServiceStatus(service, &status);
        bus_->Fail("StartUnit", -EACCES);
        failures += tp::StartService(service, 0, nullptr) != tp::FALSE;
        failures += tp::GetLastError() != tp::ERROR_ACCESS_DENIED;
        bus_->failing.clear();
        failures += !tp::StartService(service, 0, nullptr);
        bus_->Fail("StopUnit", -EACCES);
        failures += tp::ControlService(service, tp::SERVICE_CONTROL_STOP, &status) != tp::FALSE;
        failures += tp::GetLastError() != tp::ERROR_ACCESS_DENIED;
        failures += tp::DeleteService(service) != tp::FALSE;  // the unit folder is root's
        failures += tp::GetLastError() != tp::ERROR_ACCESS_DENIED;
        failures += static_cast<bool>(tp::CreateService(
            manager, "OTHER", "d", tp::SERVICE_ALL_ACCESS, tp::SERVICE_WIN32_OWN_PROCESS,
            tp::SERVICE_DEMAND_START, tp::SERVICE_ERROR_NORMAL, "/opt/tamsel/zorvic", nullptr,
            nullptr, "", nullptr, nullptr));
        failures += tp::GetLastError() != tp::ERROR_ACCESS_DENIED;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(UnitExists());
    EXPECT_FALSE(manager_.UnitExists("OTHER"));
}

// Deleting needs the right to remove the unit file and the service key, which the file system
// gives root alone when installed; a caller without either right is told so before any call
// reaches systemd, so that a removal that cannot be done stops and disables nothing.
TEST_F(ServiceManagerTest, TheRightToDeleteIsAskedBeforeSystemd) {
    ASSERT_EQ(::geteuid(), 0u) << "the test needs root to drop to another user";
    ASSERT_TRUE(Create());
    bus_->calls.clear();
    const std::string keyFolder = registry_.path() + "/SYSTEM/CurrentControlSet/Services/ZORVIC";
    const struct {
        const char* name;
        mode_t unitFolder;
        mode_t registryFolders;
    } cases[] = {
        {"both root's, as installed", 0755, 0755},
        {"unit folder open to all, service key root's", 0777, 0755},
        {"service key open to all, unit folder root's", 0755, 0777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(manager_.Units().path().c_str(), c.unitFolder), 0);
        for (const std::string& folder :
             {registry_.path(), registry_.path() + "/SYSTEM",
              registry_.path() + "/SYSTEM/CurrentControlSet",
              registry_.path() + "/SYSTEM/CurrentControlSet/Services", keyFolder}) {
            ASSERT_EQ(
                ::chmod(folder.c_str(), (folder == registry_.path() ? 0755 : c.registryFolders)),
                0);
        }
        pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(90);
            }
            int failures = 0;
            tp::SC_HANDLE service = Open();
            failures += !service;
            failures += tp::CanDeleteService(service) != tp::FALSE;
            failures += tp::GetLastError() != tp::ERROR_ACCESS_DENIED;
            failures += tp::DeleteService(service) != tp::FALSE;
            failures += tp::GetLastError() != tp::ERROR_ACCESS_DENIED;
            failures += !bus_->calls.empty();  // nothing asked of systemd
            ::_exit(failures);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(UnitExists());
        EXPECT_EQ(ImagePath(), "\"/opt/tamsel/zorvic\"");
    }
    EXPECT_TRUE(tp::CanDeleteService(Open()));  // root
    EXPECT_FALSE(tp::CanDeleteService(tp::SC_HANDLE()));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_HANDLE);
}

TEST_F(ServiceManagerTest, CreateWritesUnitFileAndImagePathAndRefusesASecondTime) {
    tp::SC_HANDLE service = Create();
    ASSERT_TRUE(service);
    EXPECT_EQ(UnitFile(),
              *tp::ComposeUnitFile("TAMSEL Dynamic-DNS Client", "\"/opt/tamsel/zorvic\""));
    EXPECT_EQ(ImagePath(), "\"/opt/tamsel/zorvic\"");
    EXPECT_EQ(bus_->calls, std::vector<std::string>{"Reload"});  // on demand: not enabled

    EXPECT_FALSE(Create());
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_SERVICE_EXISTS);
}

TEST_F(ServiceManagerTest, AutomaticStartEnablesTheUnit) {
    ASSERT_TRUE(Create(tp::SERVICE_AUTO_START));
    EXPECT_EQ(bus_->calls, (std::vector<std::string>{"Reload", "EnableUnit ZORVIC.service"}));
}

TEST_F(ServiceManagerTest, RejectsNamesAndTextsThatWouldChangeTheUnit) {
    tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
    for (const char* name : {"../evil", "a b", "", "x/y"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(tp::CreateService(manager, name, "d", tp::SERVICE_ALL_ACCESS,
                                       tp::SERVICE_WIN32_OWN_PROCESS, tp::SERVICE_DEMAND_START,
                                       tp::SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, "",
                                       nullptr, nullptr));
        EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_NAME);
    }
    EXPECT_FALSE(tp::CreateService(manager, "ZORVIC", "d\nExecStartPre=/bin/evil",
                                   tp::SERVICE_ALL_ACCESS, tp::SERVICE_WIN32_OWN_PROCESS,
                                   tp::SERVICE_DEMAND_START, tp::SERVICE_ERROR_NORMAL, "/bin/true",
                                   nullptr, nullptr, "", nullptr, nullptr));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(UnitExists());
}

TEST_F(ServiceManagerTest, StatesFollowTheUnitsActiveState) {
    ASSERT_TRUE(Create());
    tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
    tp::SC_HANDLE service = tp::OpenService(manager, "ZORVIC", tp::SERVICE_ALL_ACCESS);
    ASSERT_TRUE(service);
    const std::pair<const char*, tp::DWORD> cases[] = {
        {"active", tp::SERVICE_RUNNING},
        {"activating", tp::SERVICE_START_PENDING},
        {"deactivating", tp::SERVICE_STOP_PENDING},
        {"inactive", tp::SERVICE_STOPPED},
        {"failed", tp::SERVICE_STOPPED},
    };
    for (auto [active, state] : cases) {
        SCOPED_TRACE(active);
        bus_->activeStates["ZORVIC.service"] = active;
        bus_->stopPendingQueries = 100;
        tp::SERVICE_STATUS status;
        ASSERT_TRUE(tp::QueryServiceStatus(service, &status));
        EXPECT_EQ(status.dwCurrentState, state);
        EXPECT_EQ(status.dwServiceType, tp::SERVICE_WIN32_OWN_PROCESS);
    }
}

TEST_F(ServiceManagerTest, StartStopAndDeleteGoToSystemd) {
    ASSERT_TRUE(Create());
    tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
    tp::SC_HANDLE service = tp::OpenService(manager, "ZORVIC", tp::SERVICE_ALL_ACCESS);
    tp::SERVICE_STATUS status;
    EXPECT_FALSE(tp::ControlService(service, tp::SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_TRUE(tp::StartService(service, 0, nullptr));
    EXPECT_FALSE(tp::StartService(service, 0, nullptr));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_SERVICE_ALREADY_RUNNING);
    bus_->stopPendingQueries = 1;
    EXPECT_TRUE(tp::ControlService(service, tp::SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, tp::SERVICE_STOP_PENDING);
    EXPECT_FALSE(tp::ControlService(service, 200, &status));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_SERVICE_CONTROL);

    EXPECT_TRUE(tp::DeleteService(service));
    EXPECT_FALSE(UnitExists());
    EXPECT_EQ(ImagePath(), "<no key>");
    EXPECT_FALSE(tp::OpenService(manager, "ZORVIC", tp::SERVICE_ALL_ACCESS));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(tp::CloseServiceHandle(service));
    EXPECT_FALSE(tp::CloseServiceHandle(service));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_HANDLE);
}

TEST_F(ServiceManagerTest, BusFailuresBecomeWin32CodesAndLeaveNothingBehind) {
    bus_->FailAll(-EACCES);
    EXPECT_FALSE(Create());
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(UnitExists());
    EXPECT_EQ(ImagePath(), "<no key>");
}

TEST_F(ServiceManagerTest, AProgramSystemdCannotRunIsRefusedBeforeAnythingIsWritten) {
    EXPECT_FALSE(Create(tp::SERVICE_DEMAND_START, "\"/opt/back\\slash/zorvic\""));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_BAD_PATHNAME);
    EXPECT_FALSE(UnitExists());
    EXPECT_EQ(ImagePath(), "<no key>");
    EXPECT_TRUE(bus_->calls.empty());
}

// Every step after the unit file was written that fails takes the service out again.
TEST_F(ServiceManagerTest, ACreationSystemdDidNotTakeIsRolledBack) {
    struct Case {
        const char* name;
        const char* failingCall;
        int error;
        const char* loadState;
        tp::DWORD startType;
        tp::DWORD expected;
    };
    const Case cases[] = {
        {"unit not loaded", "", 0, "bad-setting", tp::SERVICE_DEMAND_START, tp::ERROR_INVALID_DATA},
        {"reload refused", "Reload", -EACCES, "loaded", tp::SERVICE_DEMAND_START,
         tp::ERROR_ACCESS_DENIED},
        {"load state unreadable", "GetLoadState", -EIO, "loaded", tp::SERVICE_DEMAND_START,
         tp::ERROR_WRITE_FAULT},
        {"enable refused", "EnableUnit", -EACCES, "loaded", tp::SERVICE_AUTO_START,
         tp::ERROR_ACCESS_DENIED},
        {"systemd unreachable", "*", tp::kSystemdUnreachable, "loaded", tp::SERVICE_DEMAND_START,
         tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus_->failing.clear();
        bus_->calls.clear();
        if (*c.failingCall != '\0') {
            bus_->Fail(c.failingCall, c.error);
        }
        bus_->loadStates["ZORVIC.service"] = c.loadState;
        EXPECT_FALSE(Create(c.startType));
        EXPECT_EQ(tp::GetLastError(), c.expected);
        EXPECT_FALSE(UnitExists());
        EXPECT_EQ(ImagePath(), "<no key>");
        ASSERT_FALSE(bus_->calls.empty());
        EXPECT_EQ(bus_->calls.back(), "Reload");  // systemd forgets the unit again
    }
}

TEST_F(ServiceManagerTest, CallsThatCannotReachSystemdReportTheControllerConnection) {
    ASSERT_TRUE(Create());
    tp::SC_HANDLE service = Open();
    bus_->FailAll(tp::kSystemdUnreachable);
    tp::SERVICE_STATUS status;
    EXPECT_FALSE(tp::QueryServiceStatus(service, &status));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(tp::StartService(service, 0, nullptr));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(tp::ControlService(service, tp::SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(tp::DeleteService(service));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_TRUE(UnitExists());
    EXPECT_EQ(ImagePath(), "\"/opt/tamsel/zorvic\"");
}

// A deletion systemd does not take leaves the service as it was: unit file (same text), key,
// and the enabled state of a service that starts automatically.
TEST_F(ServiceManagerTest, ADeletionSystemdDidNotTakeLeavesTheServiceWhole) {
    for (const char* failingCall : {"DisableUnit", "Reload"}) {
        SCOPED_TRACE(failingCall);
        ASSERT_TRUE(Create(tp::SERVICE_AUTO_START));
        const std::string unit = UnitFile();
        tp::SC_HANDLE service = Open();
        bus_->calls.clear();
        bus_->Fail(failingCall, -EIO);
        EXPECT_FALSE(tp::DeleteService(service));
        EXPECT_EQ(tp::GetLastError(), tp::ERROR_WRITE_FAULT);
        EXPECT_EQ(UnitFile(), unit);
        EXPECT_EQ(ImagePath(), "\"/opt/tamsel/zorvic\"");
        if (std::string(failingCall) == "Reload") {
            EXPECT_EQ(bus_->calls.back(), "EnableUnit ZORVIC.service");
        }
        bus_->failing.clear();
        EXPECT_TRUE(tp::DeleteService(service));
    }
}

TEST_F(ServiceManagerTest, DeletingAFailedServiceClearsItsFailedState) {
    ASSERT_TRUE(Create());
    tp::SC_HANDLE service = Open();
    bus_->activeStates["ZORVIC.service"] = "failed";
    bus_->calls.clear();
    EXPECT_TRUE(tp::DeleteService(service));
    EXPECT_EQ(bus_->calls, (std::vector<std::string>{"DisableUnit ZORVIC.service", "Reload",
                                                     "ResetFailedUnit ZORVIC.service"}));
    EXPECT_EQ(bus_->activeStates["ZORVIC.service"], "inactive");
    EXPECT_FALSE(UnitExists());
    EXPECT_EQ(ImagePath(), "<no key>");
}

TEST_F(ServiceManagerTest, AUnitNoLongerLoadedAfterDeletionIsNotAFailure) {
    ASSERT_TRUE(Create());
    tp::SC_HANDLE service = Open();
    bus_->Fail("ResetFailedUnit", -ENOENT);
    EXPECT_TRUE(tp::DeleteService(service));
    EXPECT_FALSE(UnitExists());
    EXPECT_EQ(ImagePath(), "<no key>");
}

}  // namespace
