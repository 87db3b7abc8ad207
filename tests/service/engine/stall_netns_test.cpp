// A misbehaving network, with the real zorvic: a network namespace of the test's own whose default
// route leads through veth0 to a far namespace that drops the packets of one address (a
// blackholed host), servers on loopback that accept and never answer (the request, or the TLS
// handshake), and a name server of the test's own that reads every query and answers none (the
// test's mount namespace puts its own resolv.conf in place). Each stall costs its bound, not the
// exchange deadline; a stop during one ends the service within its grace. Needs root (as in CI);
// skipped elsewhere.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/support/netns/veth_namespace.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::platform::UniqueFd;
using tamsel::test::FarEnd;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::RunQuietly;
using tamsel::test::ServerOptions;
using tamsel::test::ZorvicOptions;
using tamsel::test::ZorvicProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kBlackholed = "203.0.113.7";  // routed to the far end, which drops it
constexpr const char* kStalledName = "stall.example";
constexpr const char* kDetected = "198.51.100.99";  // what the answering echo sites give

// The bounds these tests hold zorvic to, with a wide margin for a loaded machine: each is far
// below what the same stalls cost without bounds (a blackholed host 405 s, a silent site 600 s,
// dropped lookups a resolver time-out per attempt).
constexpr auto kEchoStallsBound = 150s;  // three stalled sites at 10 + 15 + 15 s
constexpr auto kLookupPassBound = 90s;   // one lookup of 10 s for two entries
constexpr auto kStopBound = 40s;         // the grace of 5 s after the stop

// A name server on 127.0.0.1:53 that reads every query and answers none; it records the name and
// type of each.
class SilentNameServer {
  public:
    SilentNameServer() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = socket_ &&
                 ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (bound_) {
            thread_ = std::thread([this] { Run(); });
        }
    }
    ~SilentNameServer() {
        quit_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool bound() const { return bound_; }
    // How many queries of type A asked for `name`.
    std::size_t QueriesFor(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(names_.begin(), names_.end(), name));
    }

  private:
    void Run() {
        while (!quit_) {
            pollfd ready{socket_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            unsigned char packet[512];
            const ssize_t got = ::recv(socket_.get(), packet, sizeof packet, 0);
            if (got > 12) {
                Record(packet, static_cast<std::size_t>(got));
            }
        }
    }
    // The question's name, dotted, when the query asks for an A record.
    void Record(const unsigned char* packet, std::size_t size) {
        std::string name;
        std::size_t at = 12;
        while (at < size && packet[at] != 0) {
            const std::size_t length = packet[at];
            if (at + 1 + length > size) {
                return;
            }
            name += (name.empty() ? "" : ".") +
                    std::string(reinterpret_cast<const char*>(packet) + at + 1, length);
            at += 1 + length;
        }
        if (at + 3 > size || packet[at + 1] != 0 || packet[at + 2] != 1) {
            return;  // not of type A
        }
        std::lock_guard lock(mutex_);
        names_.push_back(name);
    }

    UniqueFd socket_;
    bool bound_ = false;
    std::atomic<bool> quit_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::thread thread_;
};

class StallTest : public test::PassTest {
  protected:
    // Once for the test program: both suites share the namespaces.
    static void SetUpTestSuite() {
        static const std::string skip = MakeNamespaces();
        skip_ = skip;
    }
    static std::string MakeNamespaces() {
        // The mount namespace first (it must be made before any thread exists), so that the
        // resolver of every program this test runs asks the silent name server, patiently. The
        // file stays in place in this namespace once its name is gone.
        const std::filesystem::path resolv = std::filesystem::temp_directory_path() /
                                             ("zorvic-stall-resolv-" + std::to_string(::getpid()));
        std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
        const bool mounted =
            ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        std::error_code ignored;
        std::filesystem::remove(resolv, ignored);
        if (!mounted) {
            return "no mount namespace of the test's own (not root?)";
        }
        std::string why = tamsel::test::EnterVethNamespace();
        if (why.empty()) {
            far_ = FarEnd::Make(why);
        }
        if (why.empty() && !(RunQuietly("ip addr add 10.20.0.2/24 dev veth0") &&
                             far_->Run("ip addr add 10.20.0.1/24 dev veth1") &&
                             far_->Run(std::string("ip route add blackhole ") + kBlackholed) &&
                             RunQuietly("ip route replace default via 10.20.0.1 dev veth0"))) {
            why = "the line's addresses could not be given";
        }
        return why;
    }
    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        PassTest::SetUp();
    }

    // The user's echo site on loopback giving kDetected, for `count` passes.
    static std::unique_ptr<LoopbackServer> AnsweringSite(std::size_t count = 1) {
        return std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(test::PlainPage(std::string(kDetected) + "\n")),
                                 count),
            ServerOptions{.lifetime = 120s});
    }
    // Profile "prov" sending to `target` (host and port).
    void ProviderAt(const std::string& target) {
        Write("tbl/prov.ini",
              test::Profile("http://" + target + "/nic/update", "GET", "success=good\n"));
    }
    std::size_t CountLines(const std::string& prefix) const {
        const std::vector<std::string> lines = LogLines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    static std::string skip_;
    static std::unique_ptr<FarEnd> far_;  // kept to the end of the program
};

std::string StallTest::skip_;
std::unique_ptr<FarEnd> StallTest::far_;

// A blackholed site, one that takes the request and never answers, and one whose TLS handshake
// never comes: each is given up within its bound and the next site is asked, so that the two
// answering sites after them agree and their address is registered.
TEST_F(StallTest, StalledEchoSitesAreLeftWithinTheirBoundAndTheNextOnesAsked) {
    ServerOptions silent{.lifetime = 120s};
    LoopbackServer holding({Reply::Hold(100s)}, silent);
    silent.tls = &tamsel::test::TestCertificates().localhost;
    LoopbackServer noHandshake({Reply::Silent(100s)}, silent);
    LoopbackServer first({Reply::Answer(test::PlainPage(std::string(kDetected) + "\n"))},
                         ServerOptions{.lifetime = 120s});
    LoopbackServer second({Reply::Answer(test::PlainPage(std::string(kDetected) + "\n"))},
                          ServerOptions{.lifetime = 120s});
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))},
                            ServerOptions{.lifetime = 120s});
    Write("echo-sites.txt", "http://" + std::string(kBlackholed) + "/ dropped\nhttps://" +
                                noHandshake.Target() + "/ tls\nhttp://" + holding.Target() +
                                "/ silent\nhttp://" + first.Target() + "/ first\nhttp://" +
                                second.Target() + "/ second\n");
    ProviderAt(provider.Target());
    Write("ddns.tbl", test::Record("home", "prov"));
    const Clock::time_point began = Clock::now();
    ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    EXPECT_TRUE(zorvic.WaitForOutput(
        std::string("] Success home. (") + kDetected + ")",
        std::chrono::duration_cast<std::chrono::milliseconds>(kEchoStallsBound)))
        << zorvic.Output();
    EXPECT_LT(Clock::now() - began, kEchoStallsBound);
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(30s), std::optional<int>(0));
    EXPECT_EQ(holding.Accepted(), 1u);
    EXPECT_EQ(noHandshake.Accepted(), 1u);
    const std::vector<tamsel::test::Served> served = provider.Wait();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_NE(served[0].request.find(std::string("myip=") + kDetected), std::string::npos)
        << served[0].request;
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), kDetected);
}

// The name server drops every query: the first entry of the host waits for one bounded lookup,
// the second fails at once with the same debug line, and an entry of another provider is sent
// in the same pass. The next pass asks for the host once more.
TEST_F(StallTest, ADroppedLookupIsWaitedForOncePerHostAndPass) {
    SilentNameServer names;
    ASSERT_TRUE(names.bound());
    const std::unique_ptr<LoopbackServer> site = AnsweringSite(2);
    UseSite("http://" + site->Target() + "/");
    LoopbackServer other(tamsel::test::Repeat(Reply::Answer(test::PlainPage("good\n")), 2),
                         ServerOptions{.lifetime = 120s});
    ProviderAt(std::string(kStalledName));
    Write("tbl/other.ini",
          test::Profile("http://" + other.Target() + "/nic/update", "GET", "success=good\n"));
    // Interval 0: every pass sends "c" again.
    Write("ddns.tbl",
          test::Record("a", "prov") + test::Record("b", "prov") + test::Record("c", "other", 1, 0));
    const Clock::time_point began = Clock::now();
    ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kLookupPassBound);
    ASSERT_TRUE(zorvic.WaitForOutput("] Success c.", bound)) << zorvic.Output();
    EXPECT_LT(Clock::now() - began, kLookupPassBound);
    EXPECT_EQ(names.QueriesFor(kStalledName), 1u);
    const std::string notFound = std::string("Server not found.(") + kStalledName + ")";
    std::size_t count = 0;
    for (std::size_t at = zorvic.Output().find(notFound); at != std::string::npos;
         at = zorvic.Output().find(notFound, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << zorvic.Output();
    EXPECT_EQ(CountLines("Fail a. ("), 1u);
    EXPECT_EQ(CountLines("Fail b. ("), 1u);
    // A new pass looks the host up again, once.
    EXPECT_TRUE(sandbox_.Trigger());
    EXPECT_TRUE(zorvic.WaitForCount("] Success c.", 2, bound)) << zorvic.Output();
    EXPECT_EQ(names.QueriesFor(kStalledName), 2u);
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(30s), std::optional<int>(0));
}

// The connections this network namespace has opened so far (the kernel's count of SYNs sent for
// new connections).
long ActiveOpens() {
    std::ifstream snmp("/proc/net/snmp");
    std::vector<std::string> names;
    for (std::string line; std::getline(snmp, line);) {
        if (!line.starts_with("Tcp: ")) {
            continue;
        }
        std::istringstream words(line.substr(5));
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
        if (names.empty()) {
            names = fields;
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
            if (names[i] == "ActiveOpens") {
                return std::stol(fields[i]);
            }
        }
    }
    return -1;
}

// A blackholed provider: its connect is given up after its bound and not tried again (the
// design's further rounds would each cost the bound once more); the entry fails and the pass ends.
TEST_F(StallTest, ABlackholedProviderIsTriedOnceAndTheEntryFails) {
    const std::unique_ptr<LoopbackServer> site = AnsweringSite();
    UseSite("http://" + site->Target() + "/");
    ProviderAt(kBlackholed);
    Write("ddns.tbl", test::Record("home", "prov"));
    const long before = ActiveOpens();
    ASSERT_GE(before, 0);
    ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    EXPECT_TRUE(zorvic.WaitForOutput(std::string("] Fail home. (") + kDetected + ")", 60s))
        << zorvic.Output();
    EXPECT_NE(zorvic.Output().find(std::string("Winsock connect failed.(") + kBlackholed + ")"),
              std::string::npos);
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(30s), std::optional<int>(0));
    EXPECT_EQ(ActiveOpens() - before, 2) << "the echo site once, the provider once";
    EXPECT_FALSE(sandbox_.Exists("gip/home"));
}

// While the service waits on one host, its status text says so, with the time waited; once the
// pass has ended the summary of the pass comes back.
TEST_F(StallTest, TheStatusTellsAStallAndThePassSummaryFollowsIt) {
    const std::unique_ptr<LoopbackServer> site = AnsweringSite();
    UseSite("http://" + site->Target() + "/");
    LoopbackServer slow({Reply::Hold(12s)}, ServerOptions{.lifetime = 60s});
    ProviderAt(slow.Target());
    Write("ddns.tbl", test::Record("home", "prov"));
    ZorvicOptions underSystemd;
    underSystemd.notifySocket = true;
    ZorvicProcess zorvic(sandbox_, {}, underSystemd);
    ASSERT_TRUE(zorvic.started());
    std::vector<std::string> texts;
    while (std::optional<std::string> report = sandbox_.Notify().Receive(40s)) {
        if (report->starts_with("STATUS=running;")) {
            texts.push_back(report->substr(std::string("STATUS=").size()));
        }
        if (report->starts_with("STATUS=running; last pass ")) {
            break;
        }
    }
    ASSERT_GE(texts.size(), 2u);
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        EXPECT_TRUE(texts[i].starts_with("running; waiting for 127.0.0.1 (") &&
                    texts[i].ends_with(" s)"))
            << texts[i];
    }
    EXPECT_TRUE(texts.back().ends_with(std::string(": ") + kDetected + ", 1 failed"))
        << texts.back();
    zorvic.Signal(SIGTERM);
    EXPECT_EQ(zorvic.WaitExit(30s), std::optional<int>(0));
}

struct StopCase {
    const char* name;
    const char* stalledHost;  // what the status line names
};

class StopDuringStall : public StallTest, public testing::WithParamInterface<StopCase> {};

// The service waits on its provider (a blackholed address, a server that never answers, a
// lookup the name server drops): the status line names the host after a few seconds, SIGTERM
// then ends the service within the stop's grace, nothing is cached or judged for the entry, the
// log says the stop came before the answer, and the next start sends the entry.
TEST_P(StopDuringStall, TheServiceEndsWithinItsGraceAndTheNextStartSendsTheEntry) {
    const StopCase& c = GetParam();
    SilentNameServer names;
    ASSERT_TRUE(names.bound());
    LoopbackServer holding({Reply::Hold(100s)}, ServerOptions{.lifetime = 120s});
    const std::string stalled =
        c.stalledHost == std::string("holding") ? holding.Target() : std::string(c.stalledHost);
    const std::unique_ptr<LoopbackServer> site = AnsweringSite(2);
    UseSite("http://" + site->Target() + "/");
    ProviderAt(stalled);
    Write("ddns.tbl", test::Record("home", "prov"));
    ZorvicOptions underSystemd;
    underSystemd.notifySocket = true;
    {
        ZorvicProcess zorvic(sandbox_, {}, underSystemd);
        ASSERT_TRUE(zorvic.started());
        const std::string waiting =
            "STATUS=running; waiting for " + stalled.substr(0, stalled.find(':')) + " (";
        bool told = false;
        while (std::optional<std::string> report = sandbox_.Notify().Receive(40s)) {
            if (report->starts_with(waiting)) {
                told = true;
                break;
            }
        }
        ASSERT_TRUE(told) << "no status naming " << stalled;
        const Clock::time_point stopped = Clock::now();
        zorvic.Signal(SIGTERM);
        EXPECT_EQ(
            zorvic.WaitExit(std::chrono::duration_cast<std::chrono::milliseconds>(kStopBound)),
            std::optional<int>(0));
        EXPECT_LT(Clock::now() - stopped, kStopBound);
    }
    EXPECT_FALSE(sandbox_.Exists("gip/home"));
    EXPECT_EQ(CountLines("Success home."), 0u);
    EXPECT_EQ(CountLines("Fail home."), 0u);
    EXPECT_EQ(CountLines(std::string("Stopped before the answer for home. (") + kDetected + ")"),
              1u);
    // The next start, the provider answering now.
    LoopbackServer provider({Reply::Answer(test::PlainPage("good\n"))},
                            ServerOptions{.lifetime = 60s});
    ProviderAt(provider.Target());
    ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    EXPECT_TRUE(zorvic.WaitForOutput(std::string("] Success home. (") + kDetected + ")", 60s))
        << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(30s), std::optional<int>(0));
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), kDetected);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StopDuringStall,
                         testing::Values(StopCase{"Connect", kBlackholed},
                                         StopCase{"Answer", "holding"},
                                         StopCase{"Lookup", kStalledName}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorvic
