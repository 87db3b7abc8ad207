// libsystemd loaded at run time for the bus calls: every call it needs is found in the real
// library, and where the library cannot be loaded (missing, or without those calls) the service
// manager's calls fail with "cannot reach the service controller" and change nothing.
#include "platform/sd_bus_library.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/systemd_bus.h"
#include "platform/systemd_notify.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace tp = tamsel::platform;
using tamsel::test::TempFolder;

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\ZORVIC";

// The real sd-bus connection, with the library file name a case gives; restored afterwards.
class SdBusLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { tp::SetSystemdBusForTest(nullptr); }
    void TearDown() override { tp::SetSdBusLibraryForTest(""); }

    bool KeyExists() {
        tp::HKEY key;
        if (tp::RegOpenKeyEx(tp::HKEY_LOCAL_MACHINE, kServicesKey, 0, tp::KEY_READ, &key) !=
            tp::ERROR_SUCCESS) {
            return false;
        }
        tp::RegCloseKey(key);
        return true;
    }

    TempFolder registry_{"TAMSEL_REGISTRY"};
    TempFolder units_{"TAMSEL_SYSTEMD_UNIT_DIR"};
};

TEST_F(SdBusLibraryTest, FindsEveryCallInLibsystemd) {
    const tp::SdBusCalls* calls = tp::LoadSdBusCalls();
    ASSERT_NE(calls, nullptr);
    EXPECT_NE(calls->sd_bus_open_system, nullptr);
    EXPECT_NE(calls->sd_bus_call_method, nullptr);
    EXPECT_NE(calls->sd_bus_error_get_errno, nullptr);
    EXPECT_EQ(tp::LoadSdBusCalls(), calls);  // loaded once
}

// Each library name stands for a system where the bus calls cannot be loaded: no such file, or
// a library that lacks them.
TEST_F(SdBusLibraryTest, WithoutTheLibraryEveryCallCannotReachTheServiceController) {
    for (const char* library : {"libtamsel-no-such-library.so.0", "libc.so.6"}) {
        SCOPED_TRACE(library);
        tp::SetSdBusLibraryForTest(library);
        EXPECT_EQ(tp::LoadSdBusCalls(), nullptr);
        auto bus = tp::MakeSdBus();
        std::string state = "unchanged";
        for (int result :
             {bus->Reload(), bus->StartUnit("ZORVIC.service"), bus->StopUnit("ZORVIC.service"),
              bus->EnableUnit("ZORVIC.service"), bus->DisableUnit("ZORVIC.service"),
              bus->ResetFailedUnit("ZORVIC.service"), bus->GetActiveState("ZORVIC.service", state),
              bus->GetLoadState("ZORVIC.service", state)}) {
            EXPECT_EQ(result, tp::kSystemdUnreachable);
        }
        EXPECT_EQ(state, "unchanged");
        // Whether systemd is the init system needs no library.
        EXPECT_EQ(bus->IsBooted(), tp::SystemdBooted());
    }
}

// As zorvic's -install and -remove and Tolva's commands meet it (the manager handle stands for
// an opened manager, which needs systemd as init).
TEST_F(SdBusLibraryTest, ServiceCommandsFailWithTheControllerConnectionAndChangeNothing) {
    tp::SetSdBusLibraryForTest("libtamsel-no-such-library.so.0");
    const tp::SC_HANDLE manager = tp::ServiceHandle::Manager(tp::SC_MANAGER_ALL_ACCESS);
    tp::SC_HANDLE created = tp::CreateService(
        manager, "ZORVIC", "TAMSEL Dynamic-DNS Client", tp::SERVICE_ALL_ACCESS,
        tp::SERVICE_WIN32_OWN_PROCESS, tp::SERVICE_DEMAND_START, tp::SERVICE_ERROR_NORMAL,
        "\"/opt/tamsel/zorvic\"", nullptr, nullptr, "", nullptr, nullptr);
    EXPECT_FALSE(created);
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(units_.Exists("ZORVIC.service"));
    EXPECT_FALSE(KeyExists());

    const std::string unit = units_.Write("ZORVIC.service", "[Service]\n");
    const tp::SC_HANDLE service = tp::OpenService(manager, "ZORVIC", tp::SERVICE_ALL_ACCESS);
    ASSERT_TRUE(service);
    tp::SERVICE_STATUS status;
    EXPECT_FALSE(tp::QueryServiceStatus(service, &status));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(tp::StartService(service, 0, nullptr));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(tp::ControlService(service, tp::SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(tp::DeleteService(service));
    EXPECT_EQ(tp::GetLastError(), tp::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_EQ(units_.Read("ZORVIC.service"), "[Service]\n");
}

}  // namespace
