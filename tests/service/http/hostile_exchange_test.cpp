// Servers that do not play fair: resets, cut-off and header-less answers, TLS ends with and
// without close_notify, servers that drip or stay silent, and the answer files' protection
// against links, FIFOs and other readers.

#include <sys/stat.h>

#include <chrono>

#include "service/common/stop_request.h"
#include "service/http/connection.h"
#include "service/http/exchange_deadline.h"
#include "service/http/http_client.h"
#include "tests/service/http/exchange_fixture.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::TestCertificates;
using Clock = std::chrono::steady_clock;

const std::string kHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
const std::string kEchoPage =
    kHeader + "<input type=\"hidden\" name=\"ip\" value=\"10.20.30.40\">\n";

Reply WithoutCloseNotify(std::string bytes) {
    Reply reply = Reply::Answer(std::move(bytes));
    reply.closeNotify = false;
    return reply;
}

struct HostileCase {
    const char* name;
    Reply reply;
    bool tls;
    int result;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileAnswer : public ExchangeTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileAnswer, CountsOnlyAWholeAnswerAndKeepsWhatArrived) {
    const HostileCase& c = GetParam();
    Write(answer_, "an earlier, longer answer that must not survive in any part");
    ServerOptions options;
    if (c.tls) {
        options.tls = &TestCertificates().localhost;
    }
    LoopbackServer server({c.reply}, options);
    EXPECT_EQ(Get(server.Target(), "/", c.tls), c.result) << output;
    const std::string kept = Read(answer_);
    EXPECT_TRUE(c.reply.answer.starts_with(kept)) << kept;
    if (c.result == 1) {
        EXPECT_EQ(kept, c.reply.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileAnswer,
    testing::Values(
        HostileCase{"WholeAnswerClosedInOrder", Reply::Answer(kEchoPage), false, 1},
        HostileCase{"ResetAfterTheWholeAnswer", Reply::ResetAfter(kEchoPage), false, 0},
        HostileCase{"ResetInsideTheValue", Reply::ResetAfter(kEchoPage.substr(0, 90)), false, 0},
        HostileCase{"ResetInsideTheHeader", Reply::ResetAfter("HTTP/1.0 200 OK\r\nX:"), false, 0},
        HostileCase{"ClosedBeforeAnswering", Reply::Nothing(), false, 0},
        HostileCase{"BodyWithoutStatusLine", Reply::Answer("good 10.20.30.40\n"), false, 0},
        HostileCase{"HeaderCutByTheClose", Reply::Answer("HTTP/1.0 200 OK\r\nServer: x\r\n"), false,
                    0},
        HostileCase{"BodyShortOfItsContentLength",
                    Reply::Answer("HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\nnochg"), false, 0},
        HostileCase{"BodyOfItsContentLength",
                    Reply::Answer("HTTP/1.0 200 OK\r\ncontent-length:\t5\r\n\r\nnochg"), false, 1},
        HostileCase{"TlsWithCloseNotify", Reply::Answer(kEchoPage), true, 1},
        HostileCase{"TlsClosedWithoutCloseNotifyAfterAWholeAnswer", WithoutCloseNotify(kEchoPage),
                    true, 1},
        HostileCase{"TlsClosedWithoutCloseNotifyShortOfItsContentLength",
                    WithoutCloseNotify("HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nbad"), true,
                    0},
        HostileCase{"TlsReset", Reply::ResetAfter(kEchoPage.substr(0, 90)), true, 0},
        HostileCase{"TlsResetAfterTheWholeAnswer", Reply::ResetAfter(kEchoPage), true, 0}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// A short exchange deadline for this process; servers outlast it by far.
class DeadlineTest : public ExchangeTest {
  protected:
    static constexpr auto kDeadline = 600ms;
    static constexpr auto kSlack = 2s;  // a bound far above the deadline, far below the servers
    void SetUp() override {
        ExchangeTest::SetUp();
        SetExchangeDeadlineForTest(kDeadline);
    }
    void TearDown() override {
        SetExchangeDeadlineForTest(kExchangeDeadline);
        ExchangeTest::TearDown();
    }
    // GetHTTPText against one server that behaves as `reply` for 20 s; the time it took.
    Clock::duration Run(const Reply& reply, bool tls, int& result) {
        ServerOptions options{.lifetime = 20s};
        if (tls) {
            options.tls = &TestCertificates().localhost;
        }
        LoopbackServer server({reply}, options);
        const auto start = Clock::now();
        result = Get(server.Target(), "/", tls);
        return Clock::now() - start;
    }
};

TEST_F(DeadlineTest, ServersThatDripOrStaySilentEndAtTheDeadline) {
    const std::string slow = kHeader + std::string(400, 'x');
    const struct {
        const char* name;
        Reply reply;
        bool tls;
    } cases[] = {
        {"drip", Reply::Drip(slow, 50ms), false},
        {"drip over TLS", Reply::Drip(slow, 50ms), true},
        {"silent after the request", Reply::Hold(20s), false},
        {"silent in the TLS handshake", Reply::Silent(20s), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -1;
        const Clock::duration took = Run(c.reply, c.tls, result);
        EXPECT_EQ(result, 0);
        EXPECT_GE(took, kDeadline);
        EXPECT_LT(took, kDeadline + kSlack);
    }
    // What dripped in before the deadline is kept.
    const std::string kept = Read(answer_);
    EXPECT_TRUE(slow.starts_with(kept));
}

// An echo site's exchange is bounded by the shorter deadline its scope sets; the exchange deadline
// comes back when the scope ends.
TEST_F(DeadlineTest, AScopedBoundShortensTheDeadlineWhileItLives) {
    SetExchangeDeadlineForTest(kExchangeDeadline);
    int result = -1;
    {
        const ExchangeDeadlineScope bounded(kDeadline);
        const Clock::duration took = Run(Reply::Hold(20s), false, result);
        EXPECT_EQ(result, 0);
        EXPECT_GE(took, kDeadline);
        EXPECT_LT(took, kDeadline + kSlack);
    }
    EXPECT_EQ(mExchangeBound, std::chrono::milliseconds(kExchangeDeadline));
}

// A stop request gives the exchange in progress its grace and then abandons it, whatever it waits
// for; the exchange tells that a stop ended it, and not that no server took the connection.
TEST_F(DeadlineTest, AStopAbandonsTheExchangeAfterItsGrace) {
    SetExchangeDeadlineForTest(kExchangeDeadline);
    const struct {
        const char* name;
        Reply reply;
        bool tls;
    } cases[] = {
        {"silent after the request", Reply::Hold(20s), false},
        {"silent in the TLS handshake", Reply::Silent(20s), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestStop();
        int result = -1;
        const Clock::duration took = Run(c.reply, c.tls, result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(AbandonedForStop());
        EXPECT_FALSE(ReachedNoServer());
        EXPECT_GE(took, kStopGrace - kSlack);
        EXPECT_LT(took, kStopGrace + kSlack);
        ClearStopFlag();
    }
    int result = -1;
    Run(Reply::Answer(kEchoPage), false, result);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(AbandonedForStop());
}

TEST_F(DeadlineTest, AnExchangeWithinItsDeadlineIsUntouched) {
    int result = -1;
    Run(Reply::Pieces(kEchoPage, 10, 1ms), false, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Read(answer_), kEchoPage);
}

TEST_F(ExchangeTest, DebugTextsShowTheMaskedTargetInPlaceOfTheRealOne) {
    LoopbackServer server({Reply::Answer(kEchoPage)});
    const std::string shownHost = "127.0.0.1:*****";
    testing::internal::CaptureStdout();
    ASSERT_EQ(GetHTTPText("", server.Target(), "/login/S3cret/x?id=S3cret", answer_, "", "GET ",
                          false, ShownTarget{shownHost, "/login/********/x?id=********"}),
              1);
    output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(server.Wait()[0].request.starts_with("GET /login/S3cret/x?id=S3cret HTTP/1.0"));
    EXPECT_EQ(output.find("S3cret"), std::string::npos) << output;
    EXPECT_NE(output.find("GET /login/********/x?*********** HTTP/1.0\r\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\r\nHost: " + shownHost + "\r\n"), std::string::npos) << output;

    testing::internal::CaptureStdout();
    EXPECT_EQ(GetHTTPText("", "S3cret.invalid", "/", answer_, "", "GET ", false,
                          ShownTarget{"********.invalid", "/"}),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Start ConnectHost() pProxy=\nServer not found.(********.invalid)\n");
}

mode_t ModeOf(const std::string& file) {
    struct stat info {};
    ::lstat(file.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(ExchangeTest, AnswerFilesAreTheOwnersOnlyFromTheirCreationOn) {
    LoopbackServer server(tamsel::test::Repeat(Reply::EchoRequest(kHeader), 2));
    ASSERT_EQ(Get(server.Target(), "/set?pass=S3cret", false, "GET ", "", "Q1JFRA=="), 1);
    EXPECT_NE(Read(answer_).find("S3cret"), std::string::npos);
    EXPECT_EQ(ModeOf(answer_), 0600u);
    EXPECT_EQ(ModeOf(header_), 0600u);
    // Files left readable by an earlier version are closed to others before they are written.
    std::filesystem::permissions(answer_, std::filesystem::perms(0644));
    std::filesystem::permissions(header_, std::filesystem::perms(0666));
    ASSERT_EQ(Get(server.Target(), "/set?pass=S3cret"), 1);
    EXPECT_EQ(ModeOf(answer_), 0600u);
    EXPECT_EQ(ModeOf(header_), 0600u);
}

TEST_F(ExchangeTest, LinksAndFifosInPlaceOfTheAnswerFilesAreRefused) {
    const std::string target = (dir_ / "victim").string();
    Write(target, "not to be touched");
    const struct {
        const char* name;
        std::string file;
        bool fifo;
        const char* text;
    } cases[] = {
        {"link at the header file", header_, false, "didn't translasion header file.\n"},
        {"link at the answer file", answer_, false, "didn't translasion file.\n"},
        {"FIFO at the answer file", answer_, true, "didn't translasion file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(answer_);
        std::filesystem::remove(header_);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink(target, c.file);
        }
        LoopbackServer server({Reply::Answer(kEchoPage)});
        EXPECT_EQ(Get(server.Target(), "/"), 0);
        EXPECT_NE(output.find(c.text), std::string::npos) << output;
        EXPECT_EQ(Read(target), "not to be touched");
        EXPECT_EQ(ModeOf(target), 0644u & ~::umask(::umask(0)));
    }
}

}  // namespace
}  // namespace zorvic
