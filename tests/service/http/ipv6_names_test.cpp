// Exchanges to names over IPv6, with names given by an /etc/hosts of the test's own (a private
// mount namespace): a name with only an IPv6 address, a name whose IPv4 address refuses the
// connection (IPv4 is tried first), and requests restricted to IPv6.

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

#include "service/http/connection.h"
#include "tests/service/http/exchange_fixture.h"

namespace zorvic {
namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\nok";

// Gives this test program, before any test starts (while it has one thread, as a mount namespace
// of its own needs), an /etc/hosts of its own; nothing of the machine's changes.
class OwnHostsFile : public testing::Environment {
  public:
    void SetUp() override {
        char folder[] = "/tmp/tamsel-hosts-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return;
        }
        folder_ = folder;
        const std::string hosts = folder_ + "/hosts";
        std::ofstream(hosts) << "127.0.0.1 localhost\n::1 v6only.test\n"
                                "127.0.0.1 both.test\n::1 both.test\n";
        ready_ = ::unshare(CLONE_NEWNS) == 0 &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    static bool ready_;

  private:
    std::string folder_;
};
bool OwnHostsFile::ready_ = false;
const testing::Environment* const kOwnHosts =
    testing::AddGlobalTestEnvironment(new OwnHostsFile);  // gtest owns it

class NamedIPv6Test : public ExchangeTest {
  protected:
    void SetUp() override {
        if (!OwnHostsFile::ready_) {
            GTEST_SKIP() << "no mount namespace of the test's own here";
        }
        ExchangeTest::SetUp();
    }
};

TEST_F(NamedIPv6Test, ANameWithOnlyAnIPv6AddressWorks) {
    ServerOptions options;
    options.ipv6 = true;
    LoopbackServer server({Reply::Answer(kOk)}, options);
    ASSERT_EQ(Get(server.Target("v6only.test"), "/"), 1) << output;
    EXPECT_EQ(server.Wait().size(), 1u);
}

// IPv4 first, as ever: its refusal moves the connection on to the IPv6 address.
TEST_F(NamedIPv6Test, AnIPv4AddressThatRefusesFallsOverToIPv6) {
    ServerOptions options;
    options.ipv6 = true;
    LoopbackServer server({Reply::Answer(kOk)}, options);
    ASSERT_EQ(Get(server.Target("both.test"), "/"), 1) << output;
    EXPECT_EQ(server.Wait().size(), 1u);
}

// A request restricted to IPv6 never uses the IPv4 address, even where only IPv4 answers.
TEST_F(NamedIPv6Test, ARequestRestrictedToIPv6NeverUsesIPv4) {
    LoopbackServer v4({Reply::Answer(kOk)});
    {
        TargetFamiliesScope scope(TargetFamilies::kIPv6Only);
        EXPECT_EQ(Get(v4.Target("both.test"), "/"), 0);
    }
    EXPECT_EQ(v4.Accepted(), 0u);
    ServerOptions options;
    options.ipv6 = true;
    LoopbackServer v6({Reply::Answer(kOk)}, options);
    TargetFamiliesScope scope(TargetFamilies::kIPv6Only);
    ASSERT_EQ(Get(v6.Target("both.test"), "/"), 1) << output;
    EXPECT_EQ(v6.Wait().size(), 1u);
}

// A request restricted to IPv4 (one whose provider takes the address it comes from, while it
// must be the IPv4 one) never falls over to IPv6.
TEST_F(NamedIPv6Test, ARequestRestrictedToIPv4NeverUsesIPv6) {
    ServerOptions options;
    options.ipv6 = true;
    LoopbackServer v6({Reply::Answer(kOk)}, options);
    TargetFamiliesScope scope(TargetFamilies::kIPv4Only);
    EXPECT_EQ(Get(v6.Target("both.test"), "/"), 0);
    EXPECT_EQ(v6.Accepted(), 0u);
    EXPECT_TRUE(ReachedNoServer()) << "its IPv4 address refused the connection";
    EXPECT_EQ(Get(v6.Target("v6only.test"), "/"), 0);
    EXPECT_EQ(v6.Accepted(), 0u);
    EXPECT_TRUE(ReachedNoServer()) << "a name with no IPv4 address";
}

}  // namespace
}  // namespace zorvic
