// -install and -remove over a stand-in for systemd: the printed outcomes and the bounded wait.
#include "service/host/service_install.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/service_manager.h"
#include "platform/win_error.h"
#include "tests/platform/fake_systemd_bus.h"
#include "tests/platform/temp_folder.h"

namespace {

namespace tp = tamsel::platform;
using tamsel::test::FakeSystemdBus;
using tamsel::test::TempFolder;

class ServiceInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tp::SetSystemdBusForTest(bus_);
        zorvic::SetStopPollIntervalForTest(1);
    }
    void TearDown() override {
        tp::SetSystemdBusForTest(nullptr);
        zorvic::SetStopPollIntervalForTest(1000);
    }
    template <typename Command>
    std::string Run(Command command) {
        testing::internal::CaptureStdout();
        command();
        return testing::internal::GetCapturedStdout();
    }

    std::shared_ptr<FakeSystemdBus> bus_ = std::make_shared<FakeSystemdBus>();
    TempFolder registry_{"TAMSEL_REGISTRY"};
    TempFolder units_{"TAMSEL_SYSTEMD_UNIT_DIR"};
};

TEST_F(ServiceInstallTest, InstallsTheQuotedProgramOnceOnly) {
    EXPECT_EQ(Run(zorvic::InstallService), "TAMSEL Dynamic-DNS Client installed.\n");
    std::string unit = units_.Read("ZORVIC.service");
    EXPECT_NE(unit.find("ExecStart=\"/"), std::string::npos) << unit;
    EXPECT_NE(unit.find("service_host_tests\"\n"), std::string::npos) << unit;
    EXPECT_EQ(Run(zorvic::InstallService),
              "CreateService failed - The specified service already exists. (0x431)\n");
}

TEST_F(ServiceInstallTest, RemovesAStoppedServiceWithoutStopping) {
    Run(zorvic::InstallService);
    EXPECT_EQ(Run(zorvic::RemoveService), "TAMSEL Dynamic-DNS Client removed.\n");
    EXPECT_EQ(Run(zorvic::RemoveService),
              "OpenService failed - The specified service does not exist as an installed "
              "service. (0x424)\n");
}

TEST_F(ServiceInstallTest, StopsARunningServiceWithOneDotPerPendingQuery) {
    Run(zorvic::InstallService);
    bus_->states["ZORVIC.service"] = "active";
    bus_->stopPendingQueries = 3;
    EXPECT_EQ(Run(zorvic::RemoveService),
              "Stopping TAMSEL Dynamic-DNS Client....\n"
              "TAMSEL Dynamic-DNS Client stopped.\n"
              "TAMSEL Dynamic-DNS Client removed.\n");
}

TEST_F(ServiceInstallTest, GivesUpWaitingAfterSixtySeconds) {
    Run(zorvic::InstallService);
    bus_->states["ZORVIC.service"] = "active";
    bus_->stopPendingQueries = 1000;
    EXPECT_EQ(Run(zorvic::RemoveService), "Stopping TAMSEL Dynamic-DNS Client." +
                                              std::string(60, '.') +
                                              "\nTAMSEL Dynamic-DNS Client failed to stop.\n"
                                              "TAMSEL Dynamic-DNS Client removed.\n");
}

TEST_F(ServiceInstallTest, WithoutSystemdTheManagerCannotBeOpened) {
    bus_->booted = false;
    const std::string expected =
        "OpenSCManager failed - The service process could not connect to the service "
        "controller. (0x427)\n";
    EXPECT_EQ(Run(zorvic::InstallService), expected);
    EXPECT_EQ(Run(zorvic::RemoveService), expected);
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
