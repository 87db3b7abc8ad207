// Whole passes of the real zorvic binary against hostile loopback servers and damaged or planted
// files: failed and cut-off answers, hostile address values, over-long and cut-off records,
// private answer files, planted links, files that are no regular files, masked request dumps,
// and a stop during an exchange.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

namespace fs = std::filesystem;
using tamsel::test::LoopbackServer;
using tamsel::test::Millis;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;
using test::EchoPage;
using test::PlainPage;
using test::Profile;
using test::Record;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kOldAddress[] = "192.0.2.1";

class HostilePassTest : public test::PassTest {
  protected:
    // An echo page answering `count` detections with kAddress.
    void Echo(std::size_t count = 1) {
        echo_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), count));
        UseSite("http://" + echo_->Target() + "/");
    }
    // The permission bits of a file under the base folder (of the link itself for a link).
    mode_t ModeOf(const std::string& relative) const {
        struct stat info {};
        ::lstat((Base() + "/" + relative).c_str(), &info);
        return info.st_mode & 07777;
    }
    std::unique_ptr<LoopbackServer> echo_;
};

Reply WithoutCloseNotify(std::string bytes) {
    Reply reply = Reply::Answer(std::move(bytes));
    reply.closeNotify = false;
    return reply;
}

struct ProviderCase {
    const char* name;
    Reply reply;
    bool tls;
    bool success;
};

void PrintTo(const ProviderCase& c, std::ostream* os) {
    *os << c.name;
}

class ProviderAnswer : public HostilePassTest, public testing::WithParamInterface<ProviderCase> {};

// The profile judges by "fail=": an empty or cut answer holds no failure text, so only the
// exchange itself can tell that the provider never said yes.
TEST_P(ProviderAnswer, OnlyAWholeAnswerCanBeASuccess) {
    const ProviderCase& c = GetParam();
    Echo();
    ServerOptions options;
    if (c.tls) {
        options.tls = &TestCertificates().localhost;
    }
    LoopbackServer provider({c.reply}, options);
    Write("tbl/prov.ini", Profile(std::string(c.tls ? "https" : "http") + "://" +
                                      provider.Target("localhost") + "/nic/update",
                                  "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    Write("gip/home", kOldAddress);
    RunPassUntil(c.success ? "] Success " : "] Fail ");
    EXPECT_EQ(LogLines().back(),
              std::string(c.success ? "Success" : "Fail") + " home. (" + kAddress + ")");
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), c.success ? kAddress : kOldAddress);
}

const std::string kGood = PlainPage("good 198.51.100.7\n");

INSTANTIATE_TEST_SUITE_P(
    Table, ProviderAnswer,
    testing::Values(
        ProviderCase{"ResetBeforeAnswering", Reply::ResetAfter(""), false, false},
        ProviderCase{"ResetInsideTheHeader", Reply::ResetAfter("HTTP/1.0 200 OK\r\n"), false,
                     false},
        ProviderCase{"ClosedWithoutAnswering", Reply::Nothing(), false, false},
        ProviderCase{"ClosedBeforeReadingTheRequest", Reply::CloseEarly(), false, false},
        ProviderCase{"BodyWithoutStatusLine", Reply::Answer("good 198.51.100.7\n"), false, false},
        ProviderCase{"BodyShortOfItsContentLength",
                     Reply::Answer("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\ngood"), false,
                     false},
        ProviderCase{"TlsReset", Reply::ResetAfter("HTTP/1.0 200 OK\r\n"), true, false},
        ProviderCase{"TlsClosedWithoutAnswering", Reply::Nothing(), true, false},
        ProviderCase{"TlsWholeAnswerWithoutCloseNotify", WithoutCloseNotify(kGood), true, true},
        ProviderCase{"WholeAnswer", Reply::Answer(kGood), false, true}),
    [](const testing::TestParamInfo<ProviderCase>& info) { return info.param.name; });

TEST_F(HostilePassTest, AnEchoPageCutInsideItsValueGivesNoAddress) {
    const std::string page = EchoPage("10.20.30.40");
    const std::string cut = page.substr(0, page.find("10.20.3") + 7);
    for (const Reply& reply : {Reply::ResetAfter(cut), Reply::Answer(cut)}) {
        LoopbackServer echo({reply});
        UseSite("http://" + echo.Target() + "/");
        RunPassUntil("file.");
        EXPECT_EQ(LogLines().front(), "GetGlobalIP = ");
        fs::remove_all(Base() + "/log");
    }
}

struct ValueCase {
    const char* name;
    std::string value;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class EchoValue : public HostilePassTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(EchoValue, IsNoAddressUnlessDottedIPv4) {
    LoopbackServer echo({Reply::Answer(EchoPage(GetParam().value))});
    UseSite("http://" + echo.Target() + "/");
    const std::string output = RunPassUntil("file.");
    EXPECT_EQ(LogLines().front(), "GetGlobalIP = ");
    EXPECT_EQ(output.find("victim"), std::string::npos);
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    EXPECT_NE(output.find("Query GetGlobalIP Fail. ("), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, EchoValue,
    testing::Values(ValueCase{"InjectedParameters", "1.2.3.4&host=victim&pass=x#"},
                    ValueCase{"EscapeCodes",
                              "\x1b[2J\x1b]0;victim\x07"
                              "1.2.3.4"},
                    ValueCase{"TabAndMore", "1.2.3.4\tvictim"},
                    ValueCase{"EmptyValueGivesABracket", ""}, ValueCase{"Truncated", "10.20.3"},
                    ValueCase{"OctetTooLarge", "256.1.1.1"}, ValueCase{"LeadingZero", "01.2.3.4"},
                    ValueCase{"Hexadecimal", "0x7f.0.0.1"}, ValueCase{"IPv6", "2001:db8::1"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST_F(HostilePassTest, ALongLineSpoilsOnlyItsOwnRecord) {
    Echo();
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(PlainPage("good\n")), 2));
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    const std::string longName(255, 'n');
    const std::string longPassword(300, 'p');
    Write("ddns.tbl", Record("first", "prov") + Record(longName, "prov") +
                          Record("pw", "prov", 1, 30, "", longPassword) +
                          Record("long", "prov", 1, 30, "u " + std::string(2000, 'x')) +
                          Record("last", "prov"));
    RunPassUntil("] Success last.");
    const std::string target = provider.Target();
    EXPECT_EQ(LogLines(),
              (Lines{"GetGlobalIP = 198.51.100.7", "GetDDNSTbl = prov", "GetHTTP = " + target,
                     "Success first. (198.51.100.7)", "Fail " + longName + ". (198.51.100.7)",
                     "Fail pw. (198.51.100.7)", "Fail long. (198.51.100.7)", "GetDDNSTbl = prov",
                     "GetHTTP = " + target, "Success last. (198.51.100.7)"}));
    auto served = provider.Wait();
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[1].request.find(longPassword), std::string::npos);
}

TEST_F(HostilePassTest, TheRestOfALongProfileLineNeverBecomesALine) {
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    LoopbackServer elsewhere({Reply::Answer(PlainPage("good\n"))},
                             ServerOptions{.lifetime = Millis(1500)});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET",
                                  "reqconst=" + std::string(245, 'c') + "url=http://" +
                                      elsewhere.Target() + "/stolen\n"));
    Write("ddns.tbl", Record("home", "prov"));
    RunPassUntil("] Success ");
    EXPECT_EQ(provider.Wait().size(), 1u);
    elsewhere.Stop();
    EXPECT_TRUE(elsewhere.Wait().empty());
}

TEST_F(HostilePassTest, ARecordCutOffBeforeItsFourthLineIsNotProcessed) {
    Echo();
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(PlainPage("good\n")), 2),
                            ServerOptions{.lifetime = Millis(2000)});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl",
          Record("home", "prov") + "late\nme@example.com\nprov 1 0 late.example pw d\n");
    RunPassUntil("] Success home.");
    EXPECT_EQ(LogLines().size(), 4u);
    provider.Stop();
    EXPECT_EQ(provider.Wait().size(), 1u);
}

TEST_F(HostilePassTest, AnswerFilesAreReadableByTheirOwnerOnly) {
    Echo();
    LoopbackServer login({Reply::EchoRequest("HTTP/1.0 200 OK\r\nSet-Cookie: sid=S3cret\r\n\r\n")});
    LoopbackServer provider({Reply::EchoRequest("HTTP/1.0 200 OK\r\n\r\n")});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET",
                                  "reqpass=pass\nloginurl=http://" + login.Target() +
                                      "/login?p=%s\nloginmethod=GET\nloginreq1=sid\n"));
    Write("ddns.tbl", Record("home", "prov", 1, 30, "user S3cretBasic", "S3cretPw"));
    Write("setup.html", "left by an earlier version");
    fs::permissions(Base() + "/setup.html", fs::perms(0644));
    RunPassUntil("] Success ");
    EXPECT_NE(sandbox_.ReadFile("setup.html")->find("pass=S3cretPw"), std::string::npos);
    for (const char* file : {"status.html", "status.html.had", "setup.html", "setup.html.had"}) {
        EXPECT_EQ(ModeOf(file), 0600u) << file;
    }
}

TEST_F(HostilePassTest, PlantedLinksAreNeverWrittenThrough) {
    sandbox_.SetSetting("LogEnabled", 1);
    Echo();
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    Write("outside/victim", "not to be touched");
    fs::create_directories(Base() + "/outside/gip");
    fs::create_directories(Base() + "/outside/log");
    fs::create_symlink(Base() + "/outside/victim", Base() + "/setup.html.had");
    fs::create_directory_symlink(Base() + "/outside/gip", Base() + "/gip");
    fs::create_directory_symlink(Base() + "/outside/log", Base() + "/log");
    const std::string output = RunPassUntil("] Fail ");
    EXPECT_NE(output.find("didn't translasion header file."), std::string::npos) << output;
    EXPECT_EQ(sandbox_.ReadFile("outside/victim"), "not to be touched");
    EXPECT_TRUE(fs::is_empty(Base() + "/outside/gip"));
    EXPECT_TRUE(fs::is_empty(Base() + "/outside/log"));
}

TEST_F(HostilePassTest, RequestDumpsMaskWhatTheLoginAddressMasks) {
    Echo();
    LoopbackServer login({Reply::Answer(PlainPage("<input name=\"sid\" value=\"x\">\n"))});
    LoopbackServer provider({Reply::Answer(PlainPage("good\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET",
                                  "loginurl=http://" + login.Target() +
                                      "/login/%s/%s?d=%s\nloginmethod=GET\nloginreq1=sid\n"));
    Write("ddns.tbl", Record("home", "prov", 1, 30, "", "S3cretPw"));
    const std::string output = RunPassUntil("] Success ");
    auto served = login.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].request.starts_with("GET /login/home.example/S3cretPw?d=dom HTTP/1.0"));
    EXPECT_EQ(output.find("S3cretPw"), std::string::npos) << output;
    EXPECT_NE(output.find("GET /login/********/********?"), std::string::npos) << output;
}

TEST_F(HostilePassTest, FilesThatAreNotRegularNeverHangThePass) {
    Echo(4);
    Write("tbl/prov.ini", Profile("http://127.0.0.1:9/nic/update", "GET"));
    const struct {
        const char* name;
        const char* file;
        bool fifo;
        const char* table;
        const char* line;
    } cases[] = {
        {"table is /dev/zero", "ddns.tbl", false, nullptr, "Not found ddns.tbl file."},
        {"table is a FIFO", "ddns.tbl", true, nullptr, "Not found ddns.tbl file."},
        {"profile is /dev/zero", "tbl/zero.ini", false, "zero", "not found zero.tbl"},
        {"profile is a FIFO", "tbl/fifo.ini", true, "fifo", "not found fifo.tbl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Base() + "/ddns.tbl");
        if (c.table != nullptr) {
            Write("ddns.tbl", Record("home", c.table));
        }
        const std::string path = Base() + "/" + c.file;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", path);
        }
        RunPassUntil(c.line);
        EXPECT_EQ(LogLines().back(), c.line);
        fs::remove_all(Base() + "/log");
    }
}

TEST_F(HostilePassTest, AStopLetsTheExchangeInProgressFinishAndStartsNoOther) {
    Echo();
    // The first provider takes about a second to answer; the stop comes meanwhile.
    LoopbackServer slow(
        {Reply::Pieces(PlainPage("good " + std::string(kAddress) + "\n"), 8, Millis(100))});
    LoopbackServer next({Reply::Answer(PlainPage("good\n"))},
                        ServerOptions{.lifetime = Millis(3000)});
    Write("tbl/slow.ini", Profile("http://" + slow.Target() + "/nic/update", "GET"));
    Write("tbl/next.ini", Profile("http://" + next.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("first", "slow") + Record("second", "next") + Record("third", "next"));
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.WaitForOutput("GetHTTP = " + slow.Target())) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0)) << zorvic.Output();
    EXPECT_EQ(LogLines(), (Lines{"GetGlobalIP = 198.51.100.7", "GetDDNSTbl = slow",
                                 "GetHTTP = " + slow.Target(), "Success first. (198.51.100.7)"}));
    next.Stop();
    EXPECT_TRUE(next.Wait().empty());
    const std::string& output = zorvic.Output();
    const std::size_t stop = output.find("SERVICE_CONTROL_STOP in debug mode.\n");
    ASSERT_NE(stop, std::string::npos) << output;
    EXPECT_LT(stop, output.find("Stopping TAMSEL Dynamic-DNS Client.\n"));
    EXPECT_LT(output.find("Stopping TAMSEL Dynamic-DNS Client.\n"),
              output.find("Service Stoped.\n"));
}

}  // namespace
}  // namespace zorvic
