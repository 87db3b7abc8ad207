// Whole update passes of the real zorvic binary against loopback servers acting as address-echo
// page, login page and provider, plain and TLS.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;
using test::EchoPage;
using test::PlainPage;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kBrowserLines[] =
    "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)"
    "\r\nAccept: image/gif, image/x-bitmap, image/jpeg, image/pjpeg, */*"
    "\r\nAccept-Language: ja";

using test::Profile;
using test::Record;

class UpdatePassTest : public test::PassTest {
  protected:
    // An echo page answering `count` detections with kAddress.
    LoopbackServer& Echo(std::size_t count = 1) {
        echo_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), count));
        UseSite("http://" + echo_->Target() + "/");
        return *echo_;
    }
    std::unique_ptr<LoopbackServer> echo_;
};

TEST_F(UpdatePassTest, OneUpdatedEntryLogsItsStepsInOrderAndCachesTheAddress) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good 198.51.100.7\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    RunPassUntil("] Success ");
    EXPECT_EQ(LogLines(),
              (Lines{"GetGlobalIP = 198.51.100.7", "GetDDNSTbl = prov",
                     "GetHTTP = " + provider.Target(), "Success home. (198.51.100.7)"}));
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), kAddress);
}

// The administrator's profiles (in /etc/tamsel/tbl, here the sandbox's folder) are read before
// the shipped ones in tbl/: a profile of the same name there wins; a provider the folder does
// not name is read from tbl/ as before.
TEST_F(UpdatePassTest, TheAdministratorsProfileIsReadBeforeTheShippedOne) {
    Echo();
    LoopbackServer provider(
        {Reply::Answer(PlainPage("good\n")), Reply::Answer(PlainPage("good\n"))});
    const std::string url = "http://" + provider.Target();
    Write("tbl/prov.ini", Profile(url + "/shipped", "GET"));
    Write("tbl/other.ini", Profile(url + "/shipped-other", "GET"));
    Write("etc-tbl/prov.ini", Profile(url + "/admin", "GET"));
    ASSERT_EQ(sandbox_.AdminProfileFolder(), Base() + "/etc-tbl");
    Write("ddns.tbl", Record("home", "prov") + Record("work", "other"));
    RunPassUntil("Success work");
    const auto served = provider.Wait();
    ASSERT_EQ(served.size(), 2u);
    EXPECT_TRUE(served[0].request.starts_with("GET /admin?hostname=")) << served[0].request;
    EXPECT_TRUE(served[1].request.starts_with("GET /shipped-other?hostname=")) << served[1].request;
}

TEST_F(UpdatePassTest, GetOverTlsWithBasicCredentialSendsTheExactRequest) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))},
                            ServerOptions{.tls = &TestCertificates().localhost});
    const std::string host = provider.Target("localhost");
    Write("tbl/prov.ini", Profile("HTTPS://" + host + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov", 1, 30, "user pass"));
    std::string output = RunPassUntil("] Success ");
    auto served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].request,
              "GET /nic/update?hostname=home.example&myip=198.51.100.7& HTTP/1.0"
              "\r\nAuthorization: Basic dXNlcjpwYXNz" +
                  std::string(kBrowserLines) + "\r\nPragma: no-cache\r\nHost: " + host +
                  "\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(output.find("dXNlcjpwYXNz"), std::string::npos) << "credential shown";
}

TEST_F(UpdatePassTest, GetAfterAUrlWithAQueryAddsASecondQuestionMark) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/u?v=2", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    RunPassUntil("] Success ");
    auto served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].request.starts_with(
        "GET /u?v=2?hostname=home.example&myip=198.51.100.7& HTTP/1.0\r\n"));
}

TEST_F(UpdatePassTest, PostSendsTheParametersAsTheBody) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    const std::string host = provider.Target();
    Write("tbl/prov.ini",
          Profile("http://" + host + "/dyn/update.cgi?v=2", "POST", "reqconst=x=1\n"));
    Write("ddns.tbl", Record("home", "prov"));
    RunPassUntil("] Success ");
    auto served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    const std::string body = "hostname=home.example&myip=198.51.100.7&x=1";
    EXPECT_EQ(served[0].request,
              "POST /dyn/update.cgi HTTP/1.0" + std::string(kBrowserLines) +
                  "\r\nReferer: http://" + host +
                  "/dyn/update.cgi\r\nContent-Type: application/x-www-form-urlencoded" +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nHost: " + host +
                  "\r\nProxy-Connection: Keep-Alive\r\n\r\n" + body);
}

TEST_F(UpdatePassTest, LoginCaptureFetchesTheLoginPageAndSendsTheCapturedValues) {
    Echo();
    LoopbackServer login({Reply::Answer(
        PlainPage("<form>\n<input type=\"hidden\" name=\"sid\" value=\"Xy7\">\n</form>\n"))});
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET",
                                  "loginurl=http://" + login.Target() + "/login?u=%s\n" +
                                      "loginmethod=GET\nloginreq1=sid\n"));
    Write("ddns.tbl", Record("home", "prov", 1, 30, "user pass"));
    std::string output = RunPassUntil("] Success ");
    auto logins = login.Wait();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(
        logins[0].request.starts_with("GET /login?u=home.example HTTP/1.0\r\n"
                                      "Authorization: Basic dXNlcjpwYXNz\r\n"));
    auto updates = provider.Wait();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].request.starts_with(
        "GET /nic/update?hostname=home.example&myip=198.51.100.7&sid=Xy7& HTTP/1.0\r\n"));
    EXPECT_NE(output.find("Request URL (GetLoginValue) = http://" + login.Target() +
                          "/login?u=********\n"),
              std::string::npos);
}

TEST_F(UpdatePassTest, CapturedLinkQueryIsTheWholeQueryWithoutASecondQuestionMark) {
    Echo();
    LoopbackServer login({Reply::Answer(PlainPage("<a href=\"update.cgi?k=Z9&h=1\">go</a>\n"))},
                         ServerOptions{.tls = &TestCertificates().localhost});
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/prov.ini", "url=http://" + provider.Target() + "/update.cgi\nmethod=GET\n" +
                              "loginurl=https://" + login.Target("localhost") +
                              "/menu\nloginmethod=GET\nloginreq1=update.cgi?\nsuccess=good\n");
    Write("ddns.tbl", Record("home", "prov"));
    RunPassUntil("] Success ");
    ASSERT_EQ(login.Wait().size(), 1u);
    auto served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].request.starts_with("GET /update.cgi?k=Z9&h=1 HTTP/1.0\r\n"));
}

TEST_F(UpdatePassTest, SkippedAndNotProcessedEntries) {
    Echo();
    Write("tbl/prov.ini", Profile("http://127.0.0.1:1/nic/update", "GET"));
    Write("ddns.tbl", Record("off", "prov", 0) + Record("same", "prov"));
    Write("gip/same", kAddress);
    RunPassUntil("skipped.");
    EXPECT_EQ(LogLines(), (Lines{"GetGlobalIP = 198.51.100.7", "prov skipped. (198.51.100.7)"}));
}

TEST_F(UpdatePassTest, SameAddressIsSentAgainOnceTheIntervalRanOutAndTheClockRestarts) {
    Echo(2);
    LoopbackServer provider({Reply::Answer(PlainPage("nochg 198.51.100.7\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov", 1, 1));
    Write("gip/home", kAddress);
    const std::string cache = sandbox_.base() + "/gip/home";
    tamsel::test::SetFileAge(cache, std::chrono::hours(24) + std::chrono::minutes(1));
    const std::int64_t clock = tamsel::test::ModificationSeconds(cache);
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.WaitForOutput("] Success ")) << zorvic.Output();
    EXPECT_GE(tamsel::test::ModificationSeconds(cache), clock + 24 * 3600);
    // The next pass finds a running clock: the provider is not told the same address again.
    ASSERT_TRUE(sandbox_.Trigger());
    EXPECT_TRUE(zorvic.WaitForOutput("] prov skipped. (198.51.100.7)")) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(provider.Wait().size(), 1u);
}

TEST_F(UpdatePassTest, MissingTableIsReported) {
    Echo();
    RunPassUntil("file.");
    EXPECT_EQ(LogLines(), (Lines{"GetGlobalIP = 198.51.100.7", "Not found ddns.tbl file."}));
}

TEST_F(UpdatePassTest, MissingOrRefusedProfileIsReportedAndTheNextEntryGoesOn) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("a", "nope") + Record("b", "../tbl/prov") + Record("c", "prov"));
    RunPassUntil("] Success ");
    EXPECT_EQ(LogLines(),
              (Lines{"GetGlobalIP = 198.51.100.7", "GetDDNSTbl = nope", "not found nope.tbl",
                     "GetDDNSTbl = ../tbl/prov", "not found ../tbl/prov.tbl", "GetDDNSTbl = prov",
                     "GetHTTP = " + provider.Target(), "Success c. (198.51.100.7)"}));
}

TEST_F(UpdatePassTest, RefusedAnswerIsAFailureAndLeavesTheCache) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("badauth\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    Write("gip/home", "192.0.2.1");
    RunPassUntil("] Fail ");
    EXPECT_EQ(LogLines().back(), "Fail home. (198.51.100.7)");
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), "192.0.2.1");
}

TEST_F(UpdatePassTest, FailedDetectionSendsAnEmptyAddressAndEmptiesTheCache) {
    UseSite("http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/");
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    Write("gip/home", "192.0.2.1");
    RunPassUntil("] Success ");
    EXPECT_EQ(LogLines().front(), "GetGlobalIP = ");
    EXPECT_EQ(LogLines().back(), "Success home. ()");
    auto served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].request.starts_with("GET /nic/update?hostname=home.example&myip=& "));
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), "");
}

TEST_F(UpdatePassTest, TwoEntriesOfOneProfileGetARequestEach) {
    Echo();
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(PlainPage("good\n")), 2));
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("one", "prov") + "\n' second entry\n" + Record("two", "prov"));
    RunPassUntil("] Success two.");
    EXPECT_EQ(provider.Wait().size(), 2u);
    EXPECT_EQ(sandbox_.ReadFile("gip/one"), kAddress);
    EXPECT_EQ(sandbox_.ReadFile("gip/two"), kAddress);
}

TEST_F(UpdatePassTest, RequestThatWouldSplitItsLineCountsAsFailedAndThePassGoesOn) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/bad.ini", Profile("http://" + provider.Target() + "/u\rX-Injected: 1", "GET"));
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("bad", "bad") + Record("good", "prov"));
    RunPassUntil("] Success good.");
    Lines lines = LogLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "Fail bad. (198.51.100.7)");
    auto served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].request.starts_with("GET /nic/update?"));
}

TEST_F(UpdatePassTest, ProfileWithoutUsableUrlFailsWithoutARequest) {
    Echo();
    Write("tbl/prov.ini", "method=GET\nsuccess=good\n");
    Write("ddns.tbl", Record("home", "prov"));
    RunPassUntil("] Fail ");
    EXPECT_EQ(LogLines(), (Lines{"GetGlobalIP = 198.51.100.7", "GetDDNSTbl = prov",
                                 "Fail home. (198.51.100.7)"}));
}

// A stand-in for resolvectl, found first on PATH, that notes each call in the sandbox.
class FlushTest : public UpdatePassTest {
  protected:
    void SetUp() override {
        UpdatePassTest::SetUp();
        Write("bin/resolvectl",
              "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../flushed\"\n"
              "echo resolver cache flushed\n");
        std::filesystem::permissions(sandbox_.base() + "/bin/resolvectl",
                                     std::filesystem::perms::owner_all);
        oldPath_ = getenv("PATH");
        setenv("PATH", (sandbox_.base() + "/bin:" + oldPath_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
    std::string oldPath_;
};

TEST_F(FlushTest, PassThatSentARequestFlushesAndEchoesTheOutput) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("badauth\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    std::string output = RunPassUntil("resolver cache flushed\n");
    EXPECT_EQ(sandbox_.ReadFile("flushed"), "flush-caches\n");
    EXPECT_LT(output.find("] Fail home."), output.find("resolver cache flushed"));
}

TEST_F(FlushTest, PassWithoutARequestDoesNotFlush) {
    Echo();
    Write("tbl/prov.ini", Profile("http://127.0.0.1:1/nic/update", "GET"));
    Write("ddns.tbl", Record("same", "prov") + Record("gone", "missing"));
    Write("gip/same", kAddress);
    RunPassUntil("not found missing.tbl");
    EXPECT_FALSE(sandbox_.Exists("flushed"));
}

}  // namespace
}  // namespace zorvic
