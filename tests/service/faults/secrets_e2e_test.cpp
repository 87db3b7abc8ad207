// Secrets after a debug-mode run with credentials: a Basic credential, a settings password sent
// in a GET query and in a POST body, and a login address with the settings password in its
// path. None of them, nor the Base64 form of the credential, appears on the console, in the
// activity log or in the event log datagrams; the answer files and ddns.tbl (as Tolva saves it)
// are never readable by other users.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "configurator/domains_core/atomic_file.h"
#include "service/engine/base64.h"
#include "tests/service/engine/loopback_sites.h"
#include "tests/support/loopback/loopback_server.h"
#include "tests/support/loopback/test_pki.h"
#include "tests/support/process/zorvic_process.h"

namespace zorvic {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;

constexpr char kPassword[] = "S3cretPassword";
constexpr char kSetPassword[] = "SetPwSecret";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(SecretsTest, NoSecretReachesAnyOutputAndNoSecretFileIsReadableByOthers) {
    tamsel::test::TrustTestCa();
    tamsel::test::ZorvicSandbox sandbox;
    const fs::path base = sandbox.base();
    sandbox.SetSetting("LogEnabled", 1);
    ServerOptions tls;
    tls.tls = &TestCertificates().localhost;
    LoopbackServer echo({Reply::Answer(test::EchoPage("198.51.100.7"))});
    LoopbackServer login(
        {Reply::Answer(test::PlainPage("<input type=hidden name=sid value=T1>\n"))}, tls);
    LoopbackServer provider(
        tamsel::test::Repeat(Reply::Answer(test::PlainPage("good 198.51.100.7\n")), 2), tls);
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite", "http://" + echo.Target() + "/");
    const std::string url = "url=https://" + provider.Target("localhost") + "/nic/update\n";
    const std::string params = "reqid=hostname\nreqpass=pw\nreqip=myip\nsuccess=good\n";
    Write(base / "tbl/get.ini", url + "method=GET\n" + params + "loginurl=https://" +
                                    login.Target("localhost") +
                                    "/login/%s/%s/?d=%s\nloginmethod=GET\nloginreq1=sid\n");
    Write(base / "tbl/post.ini", url + "method=POST\n" + params);
    const std::string table = std::string("home\nme@example.com\nget 1 0 host ") + kSetPassword +
                              " dom\nalice " + kPassword +
                              "\nwork\nme@example.com\npost 1 0 "
                              "host " +
                              kSetPassword + " dom\nalice " + kPassword + "\n";
    ASSERT_TRUE(tolva::ReplaceFileAtomically(QString::fromStdString((base / "ddns.tbl").string()),
                                             QByteArray::fromStdString(table)));

    tamsel::test::ZorvicProcess zorvic(sandbox, {"-debug"});
    ASSERT_TRUE(zorvic.WaitForOutput("] Success work. (", 10s)) << zorvic.Output();
    zorvic.Signal(SIGINT);
    ASSERT_EQ(zorvic.WaitExit(), std::optional<int>(0));

    const std::string credential = EncodeBase64(std::string("alice:") + kPassword);
    // The secrets did travel: to the login page in its path, to the provider in the query, the
    // body and the Authorization header.
    const std::vector<tamsel::test::Served> served = provider.Wait();
    ASSERT_EQ(served.size(), 2u);
    EXPECT_NE(served[0].request.find(std::string("pw=") + kSetPassword), std::string::npos);
    EXPECT_NE(served[1].request.find(std::string("pw=") + kSetPassword), std::string::npos);
    EXPECT_NE(served[1].request.find("Authorization: Basic " + credential), std::string::npos);
    EXPECT_NE(login.Wait().at(0).request.find(std::string("/") + kSetPassword + "/"),
              std::string::npos);

    std::vector<std::pair<std::string, std::string>> outputs = {{"console", zorvic.Output()}};
    for (const auto& file : fs::directory_iterator(base / "log")) {
        outputs.emplace_back(file.path().string(), ReadAll(file.path()));
    }
    while (const std::optional<std::string> datagram = sandbox.Syslog().Receive(200ms)) {
        outputs.emplace_back("event log", *datagram);
    }
    ASSERT_GE(outputs.size(), 3u) << "the console, a log file and the start event at least";
    for (const auto& [where, text] : outputs) {
        for (const std::string& secret :
             {std::string(kPassword), std::string(kSetPassword), credential}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
        }
    }
    for (const char* file :
         {"ddns.tbl", "setup.html", "setup.html.had", "status.html", "status.html.had"}) {
        EXPECT_EQ(ModeOf(base / file) & 077, 0) << file;
    }
}

}  // namespace
}  // namespace zorvic
