// What Tolva shows of each entry, read without root: the real zorvic, run as root in a folder
// laid out as the package lays out /opt/tamsel (the folder and gip/ root's, mode 0755), leaves
// an address cache and a refusal record; a member of the group tamsel, and a user outside it,
// then read both, and the address detection the pass recorded, with Tolva's own readers, and
// neither can read the service's key or write in gip/. Root only; the accounts are made for the
// test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "configurator/domains_core/detection_state.h"
#include "configurator/domains_core/entry_state.h"
#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/support/accounts/accounts.h"

namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::TestAccounts;

constexpr char kAddress[] = "198.51.100.7";

// A check inside a child process: what did not hold goes to the test's output, and counts.
int Expect(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "not as expected: %s\n", what);
    }
    return holds ? 0 : 1;
}

// Tolva's reading of the two entries, as the current user, in the current folder.
int ReadsWhatTolvaShows() {
    const tolva::EntryState home = tolva::ReadEntryState("home");
    const tolva::EntryState refused = tolva::ReadEntryState("refused");
    const tolva::EntryStateTexts texts = tolva::DescribeEntryState("refused", refused);
    const tolva::DetectionState detection = tolva::ReadDetectionState();
    const int fd = ::open("gip/'refused/'key", O_RDONLY | O_CLOEXEC);
    const bool keyRefused = fd < 0 && errno == EACCES;
    if (fd >= 0) {
        ::close(fd);
    }
    return Expect(home.cache == tolva::EntryState::Cache::kRegistered, "home registered") +
           Expect(home.address == kAddress, "home's address") +
           Expect(refused.cache == tolva::EntryState::Cache::kNever, "refused never registered") +
           Expect(refused.refusal && refused.refusal->text == "badauth", "the refusal's text") +
           Expect(texts.tip.contains(QString::fromUtf8("badauth")), "the refusal shown") +
           Expect(detection.file == tolva::DetectionState::File::kRead, "the detection read") +
           Expect(detection.detection.address == kAddress, "the address detected") +
           Expect(detection.detection.source == tolva::Detection::Source::kUserSite,
                  "detected by the user's site") +
           Expect(tolva::DescribeDetection(detection).status.contains(kAddress),
                  "the detection shown") +
           Expect(keyRefused, "the key is the service's alone") +
           Expect(::access("gip", W_OK) != 0 && ::access("gip/'refused", W_OK) != 0,
                  "gip/ is not writable");
}

class EntryStateAccessTest : public zorvic::test::PassTest {};

TEST_F(EntryStateAccessTest, MembersAndOtherUsersReadTheStateButNeitherTheKeyNorWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run zorvic as root and the readers as other users";
    }
    TestAccounts accounts("tamsel");
    ASSERT_EQ(accounts.Error(), "");
    // The install folder and gip/ as the package makes them.
    ASSERT_EQ(::chmod(Base().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((Base() + "/gip").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((Base() + "/gip").c_str(), 0755), 0);

    LoopbackServer echo({Reply::Answer(zorvic::test::EchoPage(kAddress))});
    UseSite("http://" + echo.Target() + "/");
    LoopbackServer provider({Reply::Answer(zorvic::test::PlainPage("good\n")),
                             Reply::Answer(zorvic::test::PlainPage("badauth\n"))});
    Write("tbl/prov.ini", zorvic::test::Profile("http://" + provider.Target() + "/nic/update",
                                                "GET", "refuse=badauth\n"));
    Write("ddns.tbl",
          zorvic::test::Record("home", "prov") + zorvic::test::Record("refused", "prov"));
    RunPassUntil("] Refused refused. (badauth)");
    ASSERT_EQ(provider.Wait().size(), 2u);

    const std::string base = Base();
    for (const auto* account : {&accounts.Member(), &accounts.Outsider()}) {
        SCOPED_TRACE(account->name);
        EXPECT_EQ(tamsel::test::RunAs(
                      account->identity,
                      [&base] { return ::chdir(base.c_str()) == 0 ? ReadsWhatTolvaShows() : 100; }),
                  0);
    }
}

}  // namespace
