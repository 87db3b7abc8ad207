// -install and -remove over a stand-in for systemd: the printed outcomes, the exit statuses, the
// bounded wait, and a removal refused before anything is stopped.
#include "service/host/service_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/service_manager.h"
#include "platform/win_error.h"
#include "service/host/exit_status.h"
#include "tests/support/accounts/accounts.h"
#include "tests/support/fake_systemd/fake_systemd_bus.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

namespace tp = tamsel::platform;
using tamsel::test::FakeServiceManager;
using tamsel::test::FakeSystemdBus;
using tamsel::test::TempFolder;

class ServiceInstallTest : public ::testing::Test {
  protected:
    void SetUp() override { zorvic::SetStopPollIntervalForTest(1); }
    void TearDown() override { zorvic::SetStopPollIntervalForTest(1000); }
    // Runs the command; its printed outcome, with its exit status in `status` when asked.
    template <typename Command>
    std::string Run(Command command, int* status = nullptr) {
        testing::internal::CaptureStdout();
        const int result = command();
        if (status != nullptr) {
            *status = result;
        }
        return testing::internal::GetCapturedStdout();
    }

    TempFolder registry_{"TAMSEL_REGISTRY"};
    FakeServiceManager manager_;
    const std::shared_ptr<FakeSystemdBus> bus_ = manager_.bus;
};

TEST_F(ServiceInstallTest, InstallsTheQuotedProgramOnceOnly) {
    int status = -1;
    EXPECT_EQ(Run(zorvic::InstallService, &status), "TAMSEL Dynamic-DNS Client installed.\n");
    EXPECT_EQ(status, zorvic::kExitSuccess);
    std::string unit = manager_.UnitFile("ZORVIC");
    EXPECT_NE(unit.find("ExecStart=\"/"), std::string::npos) << unit;
    EXPECT_NE(unit.find("service_host_tests\"\n"), std::string::npos) << unit;
    EXPECT_EQ(Run(zorvic::InstallService, &status),
              "CreateService failed - The specified service already exists. (0x431)\n");
    EXPECT_EQ(status, zorvic::kExitNothingToDo);
}

TEST_F(ServiceInstallTest, RemovesAStoppedServiceWithoutStopping) {
    Run(zorvic::InstallService);
    int status = -1;
    EXPECT_EQ(Run(zorvic::RemoveService, &status), "TAMSEL Dynamic-DNS Client removed.\n");
    EXPECT_EQ(status, zorvic::kExitSuccess);
    EXPECT_EQ(Run(zorvic::RemoveService, &status),
              "OpenService failed - The specified service does not exist as an installed "
              "service. (0x424)\n");
    EXPECT_EQ(status, zorvic::kExitNothingToDo);
}

TEST_F(ServiceInstallTest, StopsARunningServiceWithOneDotPerPendingQuery) {
    Run(zorvic::InstallService);
    bus_->activeStates["ZORVIC.service"] = "active";
    bus_->stopPendingQueries = 3;
    EXPECT_EQ(Run(zorvic::RemoveService),
              "Stopping TAMSEL Dynamic-DNS Client....\n"
              "TAMSEL Dynamic-DNS Client stopped.\n"
              "TAMSEL Dynamic-DNS Client removed.\n");
}

TEST_F(ServiceInstallTest, GivesUpWaitingAfterSixtySeconds) {
    Run(zorvic::InstallService);
    bus_->activeStates["ZORVIC.service"] = "active";
    bus_->stopPendingQueries = 1000;
    EXPECT_EQ(Run(zorvic::RemoveService), "Stopping TAMSEL Dynamic-DNS Client." +
                                              std::string(60, '.') +
                                              "\nTAMSEL Dynamic-DNS Client failed to stop.\n"
                                              "TAMSEL Dynamic-DNS Client removed.\n");
}

TEST_F(ServiceInstallTest, InstallsTheProgramSoThatSystemdRunsItAndStopsItWithinOneExchange) {
    Run(zorvic::InstallService);
    std::string unit = manager_.UnitFile("ZORVIC");
    EXPECT_NE(unit.find("\nTimeoutStopSec=660\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nStandardOutput=null\n"), std::string::npos) << unit;
}

TEST_F(ServiceInstallTest, AnInstallSystemdDidNotLoadIsReportedAndLeavesNothing) {
    bus_->loadStates["ZORVIC.service"] = "bad-setting";
    EXPECT_EQ(Run(zorvic::InstallService), "CreateService failed - The data is invalid. (0xd)\n");
    EXPECT_FALSE(manager_.UnitExists("ZORVIC"));
    EXPECT_FALSE(registry_.Exists("SYSTEM/CurrentControlSet/Services/ZORVIC"));
}

// A stop step that fails for another reason than a stopped or starting service deletes nothing:
// the service keeps running with its unit and ImagePath, and the failure is printed.
TEST_F(ServiceInstallTest, RemovesNothingWhenTheRunningServiceCannotBeStopped) {
    const struct {
        const char* failingCall;
        const char* text;
        int status;
    } cases[] = {
        {"*", "The service process could not connect to the service controller. (0x427)",
         zorvic::kExitFailed},
        {"StopUnit", "Access is denied. (0x5)", zorvic::kExitRefused},
    };
    Run(zorvic::InstallService);
    for (auto [failingCall, text, expectedStatus] : cases) {
        SCOPED_TRACE(failingCall);
        bus_->failing.clear();
        bus_->calls.clear();
        bus_->activeStates["ZORVIC.service"] = "active";
        bus_->Fail(failingCall,
                   std::string(failingCall) == "*" ? tp::kSystemdUnreachable : -EACCES);
        int status = -1;
        EXPECT_EQ(Run(zorvic::RemoveService, &status),
                  std::string("DeleteService failed - ") + text + "\n");
        EXPECT_EQ(status, expectedStatus);
        EXPECT_TRUE(manager_.UnitExists("ZORVIC"));
        EXPECT_TRUE(registry_.Exists("SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath"));
        for (const std::string& call : bus_->calls) {
            EXPECT_FALSE(call.starts_with("DisableUnit")) << call;
        }
    }
}

// A user who may not remove the unit file and the service key (their folders are root's, as
// installed) is refused before the stop: the running service is not asked to stop and stays
// registered.
TEST_F(ServiceInstallTest, ARemovalThatCannotBeDoneStopsNothing) {
    Run(zorvic::InstallService);
    bus_->activeStates["ZORVIC.service"] = "active";
    ASSERT_EQ(::chmod(manager_.Units().path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(registry_.path().c_str(), 0755), 0);
    constexpr int kStopAsked = 100;
    testing::internal::CaptureStdout();
    const int status = tamsel::test::RunAs({65534, 65534, {}}, [this] {
        const int removed = zorvic::RemoveService();
        std::fflush(stdout);
        const auto& calls = bus_->calls;
        const bool stopAsked = std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
            return call.starts_with("StopUnit") || call.starts_with("DisableUnit");
        });
        return stopAsked ? kStopAsked : removed;
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DeleteService failed - Access is denied. (0x5)\n");
    EXPECT_EQ(status, zorvic::kExitRefused);
    EXPECT_TRUE(manager_.UnitExists("ZORVIC"));
    EXPECT_TRUE(registry_.Exists("SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath"));
}

TEST_F(ServiceInstallTest, AStartingServiceIsDeletedWithoutAStop) {
    Run(zorvic::InstallService);
    bus_->activeStates["ZORVIC.service"] = "activating";
    EXPECT_EQ(Run(zorvic::RemoveService), "TAMSEL Dynamic-DNS Client removed.\n");
    EXPECT_FALSE(manager_.UnitExists("ZORVIC"));
}

TEST_F(ServiceInstallTest, WithoutSystemdTheManagerCannotBeOpened) {
    bus_->booted = false;
    const std::string expected =
        "OpenSCManager failed - The service process could not connect to the service "
        "controller. (0x427)\n";
    int status = -1;
    EXPECT_EQ(Run(zorvic::InstallService, &status), expected);
    EXPECT_EQ(status, zorvic::kExitFailed);
    EXPECT_EQ(Run(zorvic::RemoveService, &status), expected);
    EXPECT_EQ(status, zorvic::kExitFailed);
}

TEST(ErrorTextTest, NeedsFourteenBytesBeyondTheSystemText) {
    tp::SetLastError(tp::ERROR_ACCESS_DENIED);  // "Access is denied.\r\n": 19 characters
    EXPECT_EQ(zorvic::GetErrorText(), "Access is denied. (0x5)");
    EXPECT_EQ(zorvic::GetErrorText(33), "Access is denied. (0x5)");
    EXPECT_EQ(zorvic::GetErrorText(32), "");
    tp::SetLastError(0x12345);  // no text
    EXPECT_EQ(zorvic::GetErrorText(), "");
}

}  // namespace
