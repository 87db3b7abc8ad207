// One exchange against a real server on loopback: request bytes, answer capture, failures and
// refusals, each with the files it leaves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "service/http/answer_capture.h"
#include "tests/service/http/exchange_fixture.h"
#include "tests/support/file_size_limit/file_size_limit.h"

namespace zorvic {
namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>ok</html>";

TEST_F(ExchangeTest, PlainGetSendsExactRequestAndCapturesAnswer) {
    LoopbackServer server({Reply::Answer(kOk)});
    ASSERT_EQ(Get(server.Target(), "/ip?x=1"), 1);
    const std::vector<Served> served = server.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].request,
              "GET /ip?x=1 HTTP/1.0\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
              "Accept: image/gif, image/x-bitmap, image/jpeg, image/pjpeg, */*\r\n"
              "Accept-Language: ja\r\nPragma: no-cache\r\nHost: " +
                  server.Target() + "\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(Read(answer_), kOk);
    EXPECT_EQ(Read(header_), kOk);
}

TEST_F(ExchangeTest, DebugTextShowsStepsWithSecretsMasked) {
    LoopbackServer server({Reply::Answer(kOk)});
    ASSERT_EQ(Get(server.Target(), "/set?pw=secret", false, "POST ", "pass=hidden", "Q1JFRA=="), 1);
    EXPECT_EQ(server.Wait()[0].request.substr(0, 55),
              "POST /set HTTP/1.0\r\nAuthorization: Basic Q1JFRA==\r\nUser");
    EXPECT_EQ(output.find("secret"), std::string::npos);
    EXPECT_EQ(output.find("hidden"), std::string::npos);
    EXPECT_EQ(output.find("Q1JFRA=="), std::string::npos);
    EXPECT_TRUE(output.starts_with(
        "Start ConnectHost() pProxy=\nSuccess ConnectHost() \nPOST /set HTTP/1.0\r\n"))
        << output;
    EXPECT_NE(output.find("Authorization: Basic ********\r\n"), std::string::npos);
    EXPECT_NE(output.find("\r\n\r\n***********\nEnd GetHTTPText()\n"), std::string::npos);
}

struct CaptureCase {
    const char* name;
    std::vector<std::string> pieces;  // the answer, in writes of one size, each its own read
    std::size_t headerPieces;         // how many of them the ".had" file holds
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

class Capture : public ExchangeTest, public testing::WithParamInterface<CaptureCase> {};

TEST_P(Capture, HeaderFileHoldsReadsUpToHeaderEnd) {
    const std::vector<std::string>& pieces = GetParam().pieces;
    std::string answer;
    std::string header;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(pieces[i].size(), pieces[0].size()) << "piece " << i;
        answer += pieces[i];
        header += i < GetParam().headerPieces ? pieces[i] : "";
    }
    LoopbackServer server({Reply::Pieces(answer, pieces[0].size(), Millis(150))});
    ASSERT_EQ(Get(server.Target(), "/"), 1);
    EXPECT_EQ(Read(answer_), answer);
    EXPECT_EQ(Read(header_), header);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, Capture,
    testing::Values(
        CaptureCase{"EndInFirstRead", {"HTTP/1.0 200 OK\r\n\r\nb", "ody-body-body-body.."}, 1},
        CaptureCase{"EndInSecondRead",
                    {"HTTP/1.0 200 OK\r\nX: ", "1\r\n\r\nbody and more b", "ody after the header"},
                    2},
        CaptureCase{"EndSplitAcrossReadsIsNotSeen",
                    {"HTTP/1.0 200 OK\r\n\r", "\nbody line one\nxyz", "\n\nlast part.......",
                     "tail tail tail tai"},
                    3},
        CaptureCase{"BareLfEnd", {"HTTP/1.0\n\nbody", "rest of it...."}, 1},
        CaptureCase{"BareCrEnd", {"HTTP/1.0\r\rbody", "rest of it...."}, 1},
        CaptureCase{"SearchStopsAtNul",
                    {std::string("HTTP/\0\r\n\r\nbod", 13), "HTTP/1.0\r\r...", "after the end"},
                    2}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return info.param.name; });

TEST_F(ExchangeTest, EmptyAnswerIsAFailureWithTwoEmptyFiles) {
    Write(answer_, "old answer");
    Write(header_, "old header");
    LoopbackServer server({Reply::Nothing(), Reply::CloseEarly()});
    EXPECT_EQ(Get(server.Target(), "/a"), 0);
    EXPECT_EQ(Read(answer_), "");
    EXPECT_EQ(Read(header_), "");
    // A server that closes before reading the request: nothing to judge either.
    EXPECT_EQ(Get(server.Target(), "/b"), 0);
    EXPECT_EQ(Read(answer_), "");
    EXPECT_EQ(Read(header_), "");
}

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

TEST_F(ExchangeTest, LargeBinaryAnswerArrivesIntact) {
    const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + RandomBytes(300 * 1000);
    LoopbackServer server({Reply::Pieces(answer, 7000)});
    ASSERT_EQ(Get(server.Target(), "/big"), 1);
    EXPECT_TRUE(Read(answer_) == answer);
}

TEST_F(ExchangeTest, EndlessAnswerStopsAtLimitKeepingWhatArrived) {
    const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + RandomBytes(kAnswerLimit + 20000);
    LoopbackServer server({Reply::Answer(answer)});
    ASSERT_EQ(Get(server.Target(), "/flood"), 1);
    const std::string kept = Read(answer_);
    EXPECT_EQ(kept.size(), kAnswerLimit);
    EXPECT_TRUE(kept == answer.substr(0, kAnswerLimit));
}

TEST_F(ExchangeTest, EveryAnswerFileNameGetsBytesUnchanged) {
    const std::string answer = "HTTP/1.0 200 OK\r\n\r\nline\r\nline\n\x1a\r\n";
    for (const char* name : {"status.html", "a.htm.bin", "out.txt", "answer.bin"}) {
        answer_ = (dir_ / name).string();
        header_ = answer_ + ".had";
        Write(answer_, std::string(5000, 'x'));  // a longer earlier answer leaves no tail
        LoopbackServer server({Reply::Answer(answer)});
        ASSERT_EQ(Get(server.Target(), "/"), 1) << name;
        EXPECT_EQ(Read(answer_), answer) << name;
        EXPECT_EQ(Read(header_), answer) << name;
    }
}

// A port on loopback that nobody listens on.
std::string RefusingTarget() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

struct ConnectFailure {
    const char* name;
    std::string target;
    std::string output;  // debug text after "Start ConnectHost() pProxy=\n"
};

void PrintTo(const ConnectFailure& c, std::ostream* os) {
    *os << c.name;
}

class ConnectFails : public ExchangeTest, public testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectFails, ReturnsZeroAndLeavesFilesAlone) {
    Write(answer_, "earlier answer");
    EXPECT_EQ(Get(GetParam().target, "/"), 0);
    EXPECT_EQ(output, "Start ConnectHost() pProxy=\n" + GetParam().output);
    EXPECT_EQ(Read(answer_), "earlier answer");
    EXPECT_FALSE(std::filesystem::exists(header_));
}

const std::string kRefusing = RefusingTarget();

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFails,
    testing::Values(
        ConnectFailure{"UnresolvableName", "no-such-host.invalid",
                       "Server not found.(no-such-host.invalid)\n"},
        ConnectFailure{"UnresolvableNameWithPort", "no-such-host.invalid:80",
                       "Server not found.(no-such-host.invalid:80)\n"},
        ConnectFailure{"PortZero", "127.0.0.1:", "Winsock connect failed.(127.0.0.1:)\n"},
        ConnectFailure{"Refused", kRefusing, "Winsock connect failed.(" + kRefusing + ")\n"}),
    [](const testing::TestParamInfo<ConnectFailure>& info) { return info.param.name; });

TEST_F(ExchangeTest, AnswerFileNotWritableLeavesHeaderFileEmpty) {
    std::filesystem::create_directory(answer_);  // not writable even for root
    Write(header_, "old header");
    LoopbackServer server({Reply::Answer(kOk)});
    EXPECT_EQ(Get(server.Target(), "/"), 0);
    EXPECT_EQ(output.substr(output.find("ConnectHost() \n") + 15),
              "didn't translasion file.\nEnd GetHTTPText()\n");
    EXPECT_EQ(Read(header_), "");
    EXPECT_EQ(server.Wait()[0].request, "") << "no request without an answer file";
}

TEST_F(ExchangeTest, HeaderFileNotWritableLeavesAnswerFileAlone) {
    std::filesystem::create_directory(header_);
    Write(answer_, "earlier answer");
    LoopbackServer server({Reply::Answer(kOk)});
    EXPECT_EQ(Get(server.Target(), "/"), 0);
    EXPECT_EQ(output.substr(output.find("ConnectHost() \n") + 15),
              "didn't translasion header file.\nEnd GetHTTPText()\n");
    EXPECT_EQ(Read(answer_), "earlier answer");
    EXPECT_EQ(server.Wait()[0].request, "");
}

TEST_F(ExchangeTest, FailedWriteOfTheAnswerIsAFailure) {
    // The limit leaves room for the captured debug text, not for the first read of the answer.
    LoopbackServer server({Reply::Oversized(100 * 1000)});
    {
        tamsel::test::FileSizeLimit full(2000);
        EXPECT_EQ(Get(server.Target(), "/"), 0);
    }
    EXPECT_NE(output.find("didn't write the answer.\n"), std::string::npos) << output;
    EXPECT_EQ(Read(header_), "") << "the write to the answer file failed first";
}

struct RefusedCase {
    const char* name;
    std::string method;
    std::string host;  // "@" stands for the server's target
    std::string path;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public ExchangeTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, BeforeConnectingAndWithoutTouchingFiles) {
    Write(answer_, "earlier answer");
    LoopbackServer server({Reply::Answer(kOk)}, ServerOptions{.lifetime = Millis(300)});
    std::string host = GetParam().host;
    if (host.starts_with("@")) {
        host = server.Target() + host.substr(1);
    }
    EXPECT_EQ(Get(host, GetParam().path, false, GetParam().method), 0);
    EXPECT_TRUE(output.starts_with("Refused request: ")) << output;
    EXPECT_EQ(Read(answer_), "earlier answer");
    EXPECT_FALSE(std::filesystem::exists(header_));
    EXPECT_TRUE(server.Wait().empty()) << "no connection was made";
}

INSTANTIATE_TEST_SUITE_P(
    Unsafe, Refused,
    testing::Values(RefusedCase{"LineInMethod", "GET /evil HTTP/1.0\r\nX: 1\r\n", "@", "/"},
                    RefusedCase{"LineInHost", "GET ", "@\r\nX-Injected: 1", "/"},
                    RefusedCase{"LineInPath", "GET ", "@", "/a\nX-Injected: 1"},
                    RefusedCase{"NulInPath", "GET ", "@", std::string("/a\0b", 4)},
                    RefusedCase{"PathTooLong", "GET ", "@", "/" + std::string(300, 'p')},
                    RefusedCase{"HostTooLong", "GET ", std::string(130, 'h'), "/"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvic
