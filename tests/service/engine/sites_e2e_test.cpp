// Automatic detection through the built-in site list, with a test build of zorvic whose sites
// point at loopback servers.

#include <gtest/gtest.h>

#include <string>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;

class BuiltInSitesTest : public test::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        Write("ddns.tbl", "");
    }
    std::string Unreachable() const {
        return "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    }
    std::string SitesEnv(const std::string& second, const std::string& third) const {
        return "TAMSEL_TEST_ECHO_SITES=" + Unreachable() + " " + second + " " + third;
    }
};

TEST_F(BuiltInSitesTest, SitesOneAndTwoFailingLeadToTheTlsPageOfSiteThree) {
    LoopbackServer second({Reply::Answer(test::PlainPage("203.0.113.9\n"))});
    LoopbackServer third({Reply::Answer(test::EchoPage("198.51.100.3"))},
                         ServerOptions{.tls = &TestCertificates().localhost});
    RunPassUntil("GetGlobalIP = ",
                 {SitesEnv("http://" + second.Target() + "/",
                           "https://" + third.Target("localhost") + "/ddns/p13.php")});
    EXPECT_EQ(LogLines().front(), "GetGlobalIP = 198.51.100.3");
    ASSERT_EQ(second.Wait().size(), 1u);
    auto served = third.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].request.starts_with("GET /ddns/p13.php HTTP/1.0\r\n"));
}

TEST_F(BuiltInSitesTest, UserSiteModeWithAnEmptySiteUsesTheBuiltInSitesOnEveryPass) {
    sandbox_.SetSetting("QueryIP", 1);
    LoopbackServer second(tamsel::test::Repeat(Reply::Answer(test::PlainPage("x\n")), 2));
    LoopbackServer third(tamsel::test::Repeat(Reply::Answer(test::EchoPage("198.51.100.3")), 2));
    tamsel::test::ZorvicProcess zorvic(
        sandbox_, {"-debug"},
        WithEnv({SitesEnv("http://" + second.Target() + "/", "http://" + third.Target() + "/")}));
    ASSERT_TRUE(zorvic.WaitForOutput("GetGlobalIP = 198.51.100.3")) << zorvic.Output();
    ASSERT_TRUE(sandbox_.Trigger());
    EXPECT_TRUE(third.Wait().size() == 2u) << zorvic.Output();
    EXPECT_EQ(second.Wait().size(), 2u);
    zorvic.Signal(SIGINT);
    EXPECT_TRUE(zorvic.WaitExit().has_value());
}

}  // namespace
}  // namespace zorvic
