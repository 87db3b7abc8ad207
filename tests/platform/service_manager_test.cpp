// The service manager over a stand-in for systemd: unit files, the service key, states.
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/registry.h"
#include "tests/platform/fake_systemd_bus.h"
#include "tests/platform/temp_folder.h"

namespace tp = tamsel::platform;
using tamsel::test::FakeSystemdBus;
using tamsel::test::TempFolder;

namespace {

TEST(UnitFileTest, ComposesANotifyUnitWithTheQuotedProgram) {
    EXPECT_EQ(tp::ComposeUnitFile("TAMSEL Dynamic-DNS Client", "\"/opt/tamsel/zorvic\""),
              "[Unit]\n"
              "Description=TAMSEL Dynamic-DNS Client\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "NotifyAccess=main\n"
              "ExecStart=\"/opt/tamsel/zorvic\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

TEST(UnitFileTest, EscapesWhatSystemdWouldExpand) {
    std::string text = tp::ComposeUnitFile("100% %n", "\"/opt/a%h$HOME\\b/zorvic\"");
    EXPECT_NE(text.find("Description=100%% %%n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"/opt/a%%h$$HOME\\\\b/zorvic\"\n"), std::string::npos) << text;
}

class ServiceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { tp::SetSystemdBusForTest(bus_); }
    void TearDown() override { tp::SetSystemdBusForTest(nullptr); }

    tp::SC_HANDLE Create(tp::DWORD startType = tp::SERVICE_DEMAND_START) {
        tp::SC_HANDLE manager = tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS);
        EXPECT_TRUE(manager);
        return tp::CreateService(manager, "ZORVIC", "TAMSEL Dynamic-DNS Client",
                                 tp::SERVICE_ALL_ACCESS, tp::SERVICE_WIN32_OWN_PROCESS, startType,
                                 tp::SERVICE_ERROR_NORMAL, "\"/opt/tamsel/zorvic\"", nullptr,
                                 nullptr, "", nullptr, nullptr);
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

    std::shared_ptr<FakeSystemdBus> bus_ = std::make_shared<FakeSystemdBus>();
    TempFolder registry_{"TAMSEL_REGISTRY"};
    TempFolder units_{"TAMSEL_SYSTEMD_UNIT_DIR"};
};

TEST_F(ServiceManagerTest, ManagerNeedsSystemdAsInit) {
    bus_->booted = false;
    EXPECT_FALSE(tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    bus_->booted = true;
    EXPECT_FALSE(tp::OpenSCManager("otherhost", nullptr, tp::SC_MANAGER_ALL_ACCESS));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_PARAMETER);
}

TEST_F(ServiceManagerTest, OnlyRootGetsFullAccessToTheManager) {
    ASSERT_EQ(::geteuid(), 0u) << "the test needs root to drop to another user";
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) {
            ::_exit(90);
        }
        int failures = 0;
        failures +=
            static_cast<bool>(tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_ALL_ACCESS));
        failures += tp::GetLastError() != tp::ERROR_ACCESS_DENIED;
        failures += !tp::OpenSCManager(nullptr, nullptr, tp::SC_MANAGER_CONNECT);
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ServiceManagerTest, CreateWritesUnitFileAndImagePathAndRefusesASecondTime) {
    tp::SC_HANDLE service = Create();
    ASSERT_TRUE(service);
    EXPECT_EQ(units_.Read("ZORVIC.service"),
              tp::ComposeUnitFile("TAMSEL Dynamic-DNS Client", "\"/opt/tamsel/zorvic\""));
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
    EXPECT_FALSE(std::filesystem::exists(units_ / "ZORVIC.service"));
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
        bus_->states["ZORVIC.service"] = active;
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
    EXPECT_FALSE(std::filesystem::exists(units_ / "ZORVIC.service"));
    EXPECT_EQ(ImagePath(), "<no key>");
    EXPECT_FALSE(tp::OpenService(manager, "ZORVIC", tp::SERVICE_ALL_ACCESS));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(tp::CloseServiceHandle(service));
    EXPECT_FALSE(tp::CloseServiceHandle(service));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_INVALID_HANDLE);
}

TEST_F(ServiceManagerTest, BusFailuresBecomeWin32CodesAndLeaveNothingBehind) {
    bus_->failWith = -EACCES;
    EXPECT_FALSE(Create());
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(std::filesystem::exists(units_ / "ZORVIC.service"));
    EXPECT_EQ(ImagePath(), "<no key>");
}

}  // namespace
