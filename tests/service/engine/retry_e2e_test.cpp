// A "try later" answer with a test build of zorvic whose minute of "retryafter=" lasts one
// second: the entry is recorded as paused, held back while the pause runs, and sent again once
// it is over; a profile that states no pause waits the default 30 minutes.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "service/engine/refusal_record.h"
#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using test::EchoPage;
using test::PlainPage;
using test::Profile;
using test::Record;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
constexpr char kOneSecondMinutes[] = "TAMSEL_TEST_RETRY_MINUTE_SECONDS=1";
// The pause stated by the profile, in the test build's one-second minutes: long enough for the
// second pass to start well inside it on a loaded machine.
constexpr int kPauseMinutes = 4;

class RetryPassTest : public test::PassTest {
  protected:
    void Echo(std::size_t count) {
        // The pause alone outlasts a server's default lifetime.
        echo_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), count),
            tamsel::test::ServerOptions{.lifetime = 30s});
        UseSite("http://" + echo_->Target() + "/");
    }

    // The record's time and until fields.
    std::pair<std::int64_t, std::int64_t> RecordTimes() const {
        const std::optional<std::string> text = sandbox_.ReadFile("gip/'refused/home");
        const std::optional<RefusalRecord> record = text ? ParseRefusalRecord(*text) : std::nullopt;
        return record ? std::pair{record->time, record->until} : std::pair{0L, 0L};
    }

    std::unique_ptr<LoopbackServer> echo_;
};

TEST_F(RetryPassTest, ATryLaterAnswerPausesTheEntryForTheStatedTime) {
    Echo(3);
    LoopbackServer provider(
        {Reply::Answer(PlainPage("911\n")), Reply::Answer(PlainPage("good 198.51.100.7\n"))},
        {.lifetime = 30s});
    Write("tbl/prov.ini",
          Profile("http://" + provider.Target() + "/nic/update", "GET",
                  "retry=dnserr\nretry=911\nretryafter=" + std::to_string(kPauseMinutes) + "\n"));
    Write("ddns.tbl", Record("home", "prov"));
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"}, WithEnv({kOneSecondMinutes}));
    Lines expected = {std::string("GetGlobalIP = ") + kAddress, "GetDDNSTbl = prov",
                      "GetHTTP = " + provider.Target(), "Paused home. (911)"};
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    const auto [time, until] = RecordTimes();
    EXPECT_EQ(until - time, kPauseMinutes);
    EXPECT_FALSE(sandbox_.Exists("gip/home"));

    // While the pause runs the entry is held back without a request.
    ASSERT_TRUE(sandbox_.Trigger());
    expected.insert(expected.end(),
                    {std::string("GetGlobalIP = ") + kAddress, "home paused. (911)"});
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    EXPECT_EQ(provider.Snapshot().size(), 1u);

    // Once it is over, the entry is sent again and its record goes.
    const auto end = std::chrono::system_clock::time_point(std::chrono::seconds(until));
    std::this_thread::sleep_until(end + 1100ms);
    ASSERT_TRUE(sandbox_.Trigger());
    expected.insert(expected.end(),
                    {std::string("GetGlobalIP = ") + kAddress, "GetDDNSTbl = prov",
                     "GetHTTP = " + provider.Target(), "Success home. (198.51.100.7)"});
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(provider.Wait().size(), 2u);
    EXPECT_FALSE(sandbox_.Exists("gip/'refused/home"));
    EXPECT_EQ(sandbox_.ReadFile("gip/home"), kAddress);
}

TEST_F(RetryPassTest, WithoutAStatedPauseTheEntryWaitsThirtyMinutes) {
    Echo(1);
    LoopbackServer provider({Reply::Answer(PlainPage("911\n"))});
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET",
                                  "retry=911\nretryafter=soon\n"));
    Write("ddns.tbl", Record("home", "prov"));
    RunPassUntil("] Paused home. (911)", {kOneSecondMinutes});
    const auto [time, until] = RecordTimes();
    EXPECT_EQ(until - time, kDefaultRetryMinutes);
}

}  // namespace
}  // namespace zorvic
