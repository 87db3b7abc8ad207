// The status text of a pass, the event the hooks hear of it, the facts in their environment, the
// gate that spaces repeated runs, and the names a hook folder never runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/host/hook_event.h"
#include "service/host/hook_folder.h"
#include "service/host/pass_status.h"

namespace zorvic {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Outcomes = std::vector<EntryOutcome>;
constexpr EntryOutcome U = EntryOutcome::kUpdated;
constexpr EntryOutcome S = EntryOutcome::kSkipped;
constexpr EntryOutcome F = EntryOutcome::kFailed;
constexpr EntryOutcome R = EntryOutcome::kRefused;
constexpr EntryOutcome P = EntryOutcome::kPaused;

PassReport Report(const std::string& address, const Outcomes& outcomes,
                  const std::string& previous = "", bool held = false) {
    PassReport report;
    report.address = address;
    report.previousAddress = previous;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        report.entries.push_back(
            {"e" + std::to_string(i), outcomes[i], held, address, "text of e" + std::to_string(i)});
    }
    return report;
}

TEST(PassStatusTest, TellsTimeAddressAndTheCountsThatAreNotZeroInTheirOrder) {
    std::tm at{};
    at.tm_hour = 12;
    at.tm_min = 5;
    struct Case {
        std::string address;
        Outcomes outcomes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"203.0.113.7",
         {R, S, U, S, S, S},
         "running; last pass 12:05: 203.0.113.7, 1 updated, 4 skipped, 1 refused"},
        {"", {}, "running; last pass 12:05: no address, no entries"},
        {"203.0.113.7", {}, "running; last pass 12:05: 203.0.113.7, no entries"},
        {"", {F, F}, "running; last pass 12:05: no address, 2 failed"},
        {"2001:db8::1",
         {P, R, F, S, U},
         "running; last pass 12:05: 2001:db8::1, 1 updated, 1 skipped, 1 failed, 1 refused, "
         "1 paused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PassStatusText(Report(c.address, c.outcomes), at), c.text);
    }
    at.tm_hour = 0;
    at.tm_min = 0;
    EXPECT_EQ(PassSummary(Report("", {}), at), "last pass 00:00: no address, no entries");
}

TEST(HookEventTest, NoticesAreNewsOnlyAndHeldEntriesAreNone) {
    struct Case {
        PassReport report;
        std::string event;
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {Report("1.2.3.4", {U, S}), "heartbeat", {}},
        {Report("1.2.3.4", {S}, "1.2.3.4"), "heartbeat", {}},
        {Report("1.2.3.4", {S}, "1.2.3.5"), "notice", {"address-changed"}},
        {Report("", {S}, "1.2.3.5"), "heartbeat", {}},  // no address now: no change known
        {Report("1.2.3.4", {P, R, F}), "notice", {"failed", "refused", "paused"}},
        {Report("1.2.3.4", {R, P}, "", true), "heartbeat", {}},  // held back: nothing new
    };
    for (const Case& c : cases) {
        const HookFacts facts = JudgePass(c.report);
        EXPECT_EQ(HookEventName(facts.event), c.event);
        EXPECT_EQ(facts.reasons, c.reasons);
    }
}

// The IPv6 address counts as the IPv4 one does: a change of it is news, a first one is not.
TEST(HookEventTest, AChangedIPv6AddressIsNewsAndInTheEnvironment) {
    struct Case {
        std::string now, before, event;
    };
    const Case cases[] = {
        {"2001:db8::10", "2001:db8::20", "notice"},
        {"2001:db8::10", "2001:db8::10", "heartbeat"},
        {"2001:db8::10", "", "heartbeat"},
        {"", "2001:db8::10", "heartbeat"},
    };
    for (const Case& c : cases) {
        PassReport report = Report("1.2.3.4", {S}, "1.2.3.4");
        report.address6 = c.now;
        report.previousAddress6 = c.before;
        const HookFacts facts = JudgePass(report);
        EXPECT_EQ(HookEventName(facts.event), c.event) << c.now << " after " << c.before;
        const std::vector<std::string> env = HookEnvironment(report, facts, "summary", "time");
        EXPECT_NE(std::find(env.begin(), env.end(), "TAMSEL_ADDRESS6=" + c.now), env.end());
        EXPECT_NE(std::find(env.begin(), env.end(), "TAMSEL_PREVIOUS_ADDRESS6=" + c.before),
                  env.end());
    }
}

TEST(HookEventTest, EnvironmentHoldsTheFactsCleanedAndBounded) {
    PassReport report = Report("1.2.3.4", {R, U}, "1.2.3.3");
    report.entries[0].text = "bad\nline\x7f" + std::string(300, 'x');
    const HookFacts facts = JudgePass(report);
    const std::vector<std::string> env = HookEnvironment(report, facts, "summary", "time");
    const auto has = [&env](const std::string& item) {
        return std::find(env.begin(), env.end(), item) != env.end();
    };
    EXPECT_TRUE(has("PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
    EXPECT_TRUE(has("LANG=C.UTF-8"));
    EXPECT_TRUE(has("TAMSEL_EVENT=notice"));
    EXPECT_TRUE(has("TAMSEL_REASONS=address-changed refused"));
    EXPECT_TRUE(has("TAMSEL_ADDRESS=1.2.3.4"));
    EXPECT_TRUE(has("TAMSEL_PREVIOUS_ADDRESS=1.2.3.3"));
    EXPECT_TRUE(has("TAMSEL_PASS_TIME=time"));
    EXPECT_TRUE(has("TAMSEL_SUMMARY=summary"));
    EXPECT_TRUE(has("TAMSEL_UPDATED=1"));
    EXPECT_TRUE(has("TAMSEL_REFUSED=1"));
    EXPECT_TRUE(has("TAMSEL_FAILED=0"));
    EXPECT_TRUE(has("TAMSEL_ENTRIES=2"));
    EXPECT_TRUE(has("TAMSEL_ENTRY_1_NAME=e0"));
    EXPECT_TRUE(has("TAMSEL_ENTRY_1_OUTCOME=refused"));
    EXPECT_TRUE(has("TAMSEL_ENTRY_1_TEXT=bad?line?" + std::string(kHookTextLimit - 9, 'x')));
    EXPECT_TRUE(has("TAMSEL_ENTRY_2_OUTCOME=updated"));
    EXPECT_EQ(env.size(), 16u + 2 * 5);  // nothing beyond the documented variables
}

TEST(HookEventTest, PassTimeIsLocalIsoWithOffset) {
    // The tests run with TZ=Asia/Tokyo.
    EXPECT_EQ(IsoLocalTime(1797508205), "2026-12-17T20:50:05+09:00");
}

TEST(HookGateTest, HeartbeatsAndRepeatedNoticesRunOncePerGap) {
    HookGate gate(minutes(10));
    const HookGate::Clock::time_point t0{};
    const PassReport beat = Report("1.2.3.4", {S});
    const PassReport failed = Report("1.2.3.4", {F});
    const PassReport failedElsewhere = Report("1.2.3.5", {F});
    struct Step {
        const PassReport* report;
        HookGate::Clock::duration at;
        bool runs;
    };
    const std::vector<Step> steps = {
        {&beat, seconds(0), true},     {&beat, seconds(5), false},
        {&failed, seconds(6), true},   {&failed, seconds(7), false},
        {&beat, minutes(9), false},    {&failedElsewhere, minutes(9), true},
        {&failed, minutes(9), true},   {&beat, minutes(10), true},
        {&failed, minutes(18), false}, {&failed, minutes(19) + seconds(1), true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(gate.Admit(*step.report, JudgePass(*step.report), t0 + step.at), step.runs)
            << "step " << i;
    }
}

TEST(HookFolderTest, NamesLeftBehindOrHiddenNeverRun) {
    for (const char* name :
         {".hidden", "50-mail~", "50-mail.dpkg-old", "50-mail.dpkg-new", "50-mail.dpkg-dist",
          "50-mail.dpkg-tmp", "50-mail.ucf-old", "50-mail.ucf-dist", ""}) {
        EXPECT_TRUE(IsIgnoredHookName(name)) << name;
    }
    for (const char* name : {"50-mail", "10-ping.sh", "a.dpkg", "z"}) {
        EXPECT_FALSE(IsIgnoredHookName(name)) << name;
    }
}

}  // namespace
}  // namespace zorvic
