// Address detection and the login request against real servers on loopback.

#include <gtest/gtest.h>

#include <string>

#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/engine/echo_sites.h"
#include "service/engine/engine_state.h"
#include "service/engine/global_address.h"
#include "service/engine/local_address.h"
#include "service/engine/login_capture.h"
#include "tests/service/engine/loopback_sites.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;
using test::EchoPage;
using test::PlainPage;

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// Makes `sites` the built-in list, in this order.
void SetBuiltInSites(std::initializer_list<std::string> sites) {
    std::string text;
    for (const std::string& site : sites) {
        text += site + "\n";
    }
    SetBuiltInEchoSitesForTest(text);
}

class DetectionTest : public testing::Test {
  protected:
    static constexpr const char* kGlobalProbe = "8.8.8.8";
    const std::string kShippedSites = std::string(BuiltInEchoSitesText());

    void SetUp() override {
        tamsel::test::TrustTestCa();
        mPath = folder_.Base();
        // Loopback's route has a source that is never public: the sites are always asked.
        SetRouteProbeForTest("127.0.0.1");
        unreachable_ = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    }
    void TearDown() override {
        SetBuiltInEchoSitesForTest(kShippedSites);
        SetRouteProbeForTest(kGlobalProbe);
        ResetHostState();
        ResetEngineState();
    }
    // The address a detection finds, with the answers captured in the test's folder.
    static std::string Detect() { return DetectGlobalIP(mPath + "status.html").address; }

    tamsel::test::TempFolder folder_;
    std::string unreachable_;
};

TEST_F(DetectionTest, AutomaticModeStopsAskingOnceTwoSitesAgree) {
    LoopbackServer first({Reply::Answer(EchoPage("198.51.100.1"))});
    LoopbackServer second({Reply::Answer(PlainPage("198.51.100.1\n"))},
                          ServerOptions{.tls = &TestCertificates().localhost});
    LoopbackServer third({Reply::Answer(PlainPage("198.51.100.1\n"))},
                         ServerOptions{.lifetime = std::chrono::milliseconds(1500)});
    SetBuiltInSites({"http://" + first.Target() + "/",
                     "https://" + second.Target("localhost") + "/ddns/p13.php",
                     "http://" + third.Target() + "/"});
    Detection detection = DetectGlobalIP(mPath + "status.html");
    EXPECT_EQ(detection.address, "198.51.100.1");
    EXPECT_EQ(detection.source, DetectionSource::kAgreed);
    EXPECT_EQ(detection.sites,
              (std::vector<std::string>{first.Target(), second.Target("localhost")}));
    auto asked = first.Wait();
    auto answered = second.Wait();
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(RequestLine(asked[0].request), "GET / HTTP/1.0");
    EXPECT_EQ(RequestLine(answered[0].request), "GET /ddns/p13.php HTTP/1.0");
    EXPECT_EQ(answered[0].serverName, "localhost");
    EXPECT_TRUE(third.Wait().empty());
}

TEST_F(DetectionTest, NoSiteAnsweringFindsNoAddress) {
    SetBuiltInSites({unreachable_, unreachable_, unreachable_});
    Detection detection = DetectGlobalIP(mPath + "status.html");
    EXPECT_EQ(detection.address, "");
    EXPECT_EQ(mQueryIP, 0);
    EXPECT_EQ(detection.source, DetectionSource::kNone);
    EXPECT_EQ(detection.reason, NoAddressReason::kNoAnswer);
    EXPECT_TRUE(detection.complete);
}

TEST_F(DetectionTest, UserSiteModeAsksTheUserSiteOnce) {
    LoopbackServer user({Reply::Answer(PlainPage("no field")), Reply::Answer(EchoPage("1.1.1.1"))},
                        ServerOptions{.lifetime = std::chrono::milliseconds(1500)});
    LoopbackServer builtIn({Reply::Answer(EchoPage("2.2.2.2"))},
                           ServerOptions{.lifetime = std::chrono::milliseconds(1500)});
    SetBuiltInSites({"http://" + builtIn.Target() + "/", unreachable_, unreachable_});
    mQueryIP = 1;
    mQueryIPSite = "http://" + user.Target() + "/echo?fmt=html";
    const std::string address = Detect();
    EXPECT_EQ(address, "");
    EXPECT_EQ(mQueryIP, 1);
    auto served = user.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(RequestLine(served[0].request), "GET /echo?fmt=html HTTP/1.0");
    EXPECT_EQ(builtIn.Wait().size(), 0u);
}

TEST_F(DetectionTest, UserSiteModeWithoutASiteFallsBackForTheRestOfTheRun) {
    LoopbackServer builtIn({Reply::Answer(PlainPage("x")), Reply::Answer(PlainPage("x"))});
    std::string site = "http://" + builtIn.Target() + "/";
    SetBuiltInSites({site, unreachable_, site});
    mQueryIP = 1;
    Detect();
    EXPECT_EQ(mQueryIP, 0);
    EXPECT_EQ(builtIn.Wait().size(), 2u);  // sites 1 and 3 of the first pass
}

TEST_F(DetectionTest, AnswerFileOfAnEarlierExchangeIsNotReadAfterAFailedTry) {
    folder_.Write("status.html", EchoPage("9.9.9.9"));
    mQueryIP = 1;
    mQueryIPSite = unreachable_;
    const std::string address = Detect();
    EXPECT_EQ(address, "");
}

TEST_F(DetectionTest, AnAddressIsTakenInCanonicalFormAndAnythingElseMakesTheNextSiteBeAsked) {
    LoopbackServer first({Reply::Answer(EchoPage("1.2.3.4\tx"))});
    LoopbackServer second({Reply::Answer(EchoPage("192.0.2.44"))});
    LoopbackServer third({Reply::Answer(PlainPage("192.0.2.44\n"))});
    SetBuiltInSites({"http://" + first.Target() + "/", "http://" + second.Target() + "/",
                     "http://" + third.Target() + "/"});
    Detection detection = DetectGlobalIP(mPath + "status.html");
    EXPECT_EQ(detection.address, "192.0.2.44");
    EXPECT_EQ(detection.sites, (std::vector<std::string>{second.Target(), third.Target()}));
    EXPECT_EQ(first.Wait().size(), 1u);
}

// The address looked for is the IPv4 one: a site is asked over IPv4 or not at all, even when its
// name also resolves to an IPv6 address that would answer (which would learn this machine's IPv6
// address and could give no IPv4 one). The same holds for the user's own site.
TEST_F(DetectionTest, SitesAreAskedOverIPv4Only) {
    LoopbackServer v6Only({Reply::Answer(PlainPage("198.51.100.1\n"))},
                          ServerOptions{.lifetime = std::chrono::milliseconds(1500), .ipv6 = true});
    const std::string byName = "http://" + v6Only.Target("localhost") + "/";
    const std::string literal = "http://" + v6Only.Target() + "/";
    SetBuiltInSites({byName, literal});
    Detection detection = DetectGlobalIP(mPath + "status.html");
    EXPECT_EQ(detection.address, "");
    EXPECT_EQ(detection.reason, NoAddressReason::kNoAnswer);
    mQueryIP = 1;
    for (const std::string& site : {byName, literal}) {
        mQueryIPSite = site;
        EXPECT_EQ(Detect(), "") << site;
    }
    EXPECT_TRUE(v6Only.Wait().empty());
}

TEST(CanonicalIPv4Test, AcceptsOnlyDottedIPv4) {
    EXPECT_EQ(CanonicalIPv4("198.51.100.7"), "198.51.100.7");
    EXPECT_EQ(CanonicalIPv4("0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(CanonicalIPv4("255.255.255.255"), "255.255.255.255");
    for (const char* text :
         {"", ">", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", "1.2.3.4 ", " 1.2.3.4",
          "1.2.3.4&x=1", "0x1.2.3.4", "1.2.3.-4", "::1", "1.2.3.4\t", "1.2.3.4\x1b"}) {
        EXPECT_EQ(CanonicalIPv4(text), std::nullopt) << text;
    }
    EXPECT_EQ(CanonicalIPv4(std::string_view("1.2.3.4\0", 8)), std::nullopt);
}

// After a stop no exchange starts: neither an address-echo page nor a login page is asked.
TEST_F(DetectionTest, NoSiteIsAskedAfterAStop) {
    LoopbackServer site({Reply::Answer(EchoPage("198.51.100.1"))},
                        ServerOptions{.lifetime = std::chrono::milliseconds(300)});
    SetBuiltInSites({"http://" + site.Target() + "/", unreachable_, unreachable_});
    RequestStop();
    const std::string address = Detect();
    ClearStopFlag();
    EXPECT_EQ(address, "");
    EXPECT_TRUE(site.Wait().empty());
}

class LoginTest : public DetectionTest {};

TEST_F(LoginTest, NoLoginPageIsAskedAfterAStop) {
    LoopbackServer login({Reply::Answer(PlainPage("<input name=sid value=x>\n"))},
                         ServerOptions{.lifetime = std::chrono::milliseconds(300)});
    mProfile.loginreq = {"sid"};
    FillLoginURL("http://" + login.Target() + "/login", DomainEntry{});
    RequestStop();
    GetLoginValue("GET ", "");
    ClearStopFlag();
    EXPECT_EQ(mLoginValue[0], "");
    EXPECT_TRUE(login.Wait().empty());
}

TEST_F(LoginTest, PostTemplateSendsTheFilledQueryAsTheBodyAndCapturesTheFields) {
    LoopbackServer login({Reply::Answer(
        "HTTP/1.0 200 OK\r\n\r\n<form>\n<input type=hidden name=sid value=\"Ab12\">\n"
        "<a href=\"next.cgi?t=XY&u=1\">go</a>\n")});
    mProfile.loginreq = {"sid", "next.cgi?"};
    DomainEntry entry;
    entry.szSubdomain = "host";
    entry.szSetPassword = "pw";
    entry.szDomainValue = "dom";
    FillLoginURL("http://" + login.Target() + "/login.cgi?u=%s&p=%s&d=%s", entry);
    GetLoginValue("POST ", "dXNlcjpwYXNz");
    EXPECT_EQ(mLoginValue[0], "Ab12");
    EXPECT_EQ(mLoginValue[1], "?t=XY&u=1");
    auto served = login.Wait();
    ASSERT_EQ(served.size(), 1u);
    const std::string& request = served[0].request;
    EXPECT_EQ(RequestLine(request), "POST /login.cgi HTTP/1.0");
    EXPECT_NE(request.find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "u=host&p=pw&d=dom");
}

TEST_F(LoginTest, UnreachableLoginPageCapturesNothing) {
    folder_.Write("status.html", "<input name=sid value=stale>\n");
    mProfile.loginreq = {"sid"};
    FillLoginURL(unreachable_ + "login", DomainEntry{});
    GetLoginValue("GET ", "");
    EXPECT_EQ(mLoginValue[0], "");
}

}  // namespace
}  // namespace zorvic
