// Refused entries with the real zorvic binary against a loopback provider: each documented
// dyndns2 refusal is recorded and held back at the next passes without a request, until the
// entry changes in the table or its record is removed by hand; entries of one name each keep
// their own hold; the holds of entries that left the table go at the end of a pass; a profile
// without refusal texts logs and writes what it always did.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/support/loopback/counting_server.h"

namespace zorvic {
namespace {

using tamsel::test::CountingServer;
using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using test::EchoPage;
using test::PlainPage;
using test::Profile;
using test::Record;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
// The dyndns2 refusals that must not be sent again as they are.
const std::vector<std::string> kRefusals = {"badauth", "!donator", "notfqdn", "nohost",
                                            "numhost", "abuse",    "badagent"};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class RefusalPassTest : public test::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        echo_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 3));
        UseSite("http://" + echo_->Target() + "/");
    }

    // The entries r0, r1, ... of the refusals, the password of r0 given.
    static std::string Table(const std::string& firstPassword) {
        std::string table;
        for (std::size_t i = 0; i < kRefusals.size(); ++i) {
            table += Record("r" + std::to_string(i), "prov", 1, 30,
                            "user " + (i == 0 ? firstPassword : std::string("pass")));
        }
        return table;
    }

    std::unique_ptr<LoopbackServer> echo_;
};

TEST_F(RefusalPassTest, EachRefusalHoldsItsEntryBackUntilTheEntryChanges) {
    std::vector<Reply> script;
    for (const std::string& refusal : kRefusals) {
        script.push_back(Reply::Answer(PlainPage(refusal + "\n")));
    }
    script.push_back(Reply::Answer(PlainPage("good 198.51.100.7\n")));  // r0, changed
    script.push_back(Reply::Answer(PlainPage("good 198.51.100.7\n")));  // r1, record removed
    LoopbackServer provider(std::move(script));
    std::string refuse;
    for (const std::string& refusal : kRefusals) {
        refuse += "refuse=" + refusal + "\n";
    }
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET", refuse));
    Write("ddns.tbl", Table("pass"));

    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    Lines expected = {std::string("GetGlobalIP = ") + kAddress};
    for (std::size_t i = 0; i < kRefusals.size(); ++i) {
        const std::string name = "r" + std::to_string(i);
        expected.insert(expected.end(), {"GetDDNSTbl = prov", "GetHTTP = " + provider.Target(),
                                         "Refused " + name + ". (" + kRefusals[i] + ")"});
    }
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    EXPECT_EQ(provider.Snapshot().size(), kRefusals.size());
    for (std::size_t i = 0; i < kRefusals.size(); ++i) {
        const std::string record = "gip/'refused/r" + std::to_string(i);
        const std::optional<std::string> content = sandbox_.ReadFile(record);
        ASSERT_TRUE(content) << record;
        EXPECT_TRUE(content->starts_with("state=refused\ntime=")) << *content;
        EXPECT_TRUE(content->ends_with("\ntext=" + kRefusals[i] + "\n")) << *content;
        EXPECT_EQ(content->find("pass"), std::string::npos) << "no password in the record";
        EXPECT_EQ(ModeOf(Base() + "/" + record), 0644u);
        EXPECT_FALSE(sandbox_.Exists("gip/r" + std::to_string(i))) << "nothing is cached";
    }
    EXPECT_EQ(ModeOf(Base() + "/gip/'refused"), 0755u);
    EXPECT_EQ(ModeOf(Base() + "/gip/'refused/'key"), 0600u);

    // The next pass sends nothing: every entry is held back by its record.
    ASSERT_TRUE(sandbox_.Trigger());
    expected.push_back(std::string("GetGlobalIP = ") + kAddress);
    for (std::size_t i = 0; i < kRefusals.size(); ++i) {
        expected.push_back("r" + std::to_string(i) + " refused. (" + kRefusals[i] + ")");
    }
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    EXPECT_EQ(provider.Snapshot().size(), kRefusals.size());

    // r0 gets another password in the table (as Tolva saves it), r1's record is removed by hand:
    // both are sent again; the others stay held back.
    Write("ddns.tbl", Table("n3w"));
    std::filesystem::remove(Base() + "/gip/'refused/r1");
    ASSERT_TRUE(sandbox_.Trigger());
    expected.push_back(std::string("GetGlobalIP = ") + kAddress);
    for (std::size_t i = 0; i < kRefusals.size(); ++i) {
        const std::string name = "r" + std::to_string(i);
        if (i < 2) {
            expected.insert(expected.end(), {"GetDDNSTbl = prov", "GetHTTP = " + provider.Target(),
                                             "Success " + name + ". (" + kAddress + ")"});
        } else {
            expected.push_back(name + " refused. (" + kRefusals[i] + ")");
        }
    }
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(LogLines(), expected);

    const auto served = provider.Wait();
    ASSERT_EQ(served.size(), kRefusals.size() + 2);
    EXPECT_NE(served[kRefusals.size()].request.find("Authorization: Basic dXNlcjpuM3c=\r\n"),
              std::string::npos)
        << "r0 is sent with its new password";
    EXPECT_FALSE(sandbox_.Exists("gip/'refused/r0")) << "the changed entry's record is cleared";
    EXPECT_EQ(sandbox_.ReadFile("gip/r0"), kAddress);
    EXPECT_EQ(sandbox_.ReadFile("gip/r1"), kAddress);
    EXPECT_TRUE(sandbox_.Exists("gip/'refused/r2"));
}

// Two entries of the same name share one record. The one that does not match it neither clears
// nor takes the other's hold, whatever its own answers; once no entry of the name matches the
// record any more (the refused one changed), the pass removes it at its end.
TEST_F(RefusalPassTest, AnEntryOfTheSameNameNeverReleasesTheRefusedOne) {
    LoopbackServer provider(
        {Reply::Answer(PlainPage("nohost\n")), Reply::Answer(PlainPage("badauth\n")),
         Reply::Answer(PlainPage("badauth\n")), Reply::Answer(PlainPage("badauth\n")),
         Reply::Answer(PlainPage("badauth\n"))});
    Write("tbl/prov.ini",
          Profile("http://" + provider.Target() + "/nic/update", "GET", "refuse=nohost\n"));
    const std::string other = Record("home", "prov", 1, 30, "user b");
    Write("ddns.tbl", Record("home", "prov", 1, 30, "user a") + other);
    const std::string ip = std::string("GetGlobalIP = ") + kAddress;
    const std::string fail = std::string("Fail home. (") + kAddress + ")";
    const Lines sent = {"GetDDNSTbl = prov", "GetHTTP = " + provider.Target()};

    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    Lines expected = {ip, sent[0], sent[1], "Refused home. (nohost)", sent[0], sent[1], fail};
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();

    ASSERT_TRUE(sandbox_.Trigger());
    expected.insert(expected.end(), {ip, "home refused. (nohost)", sent[0], sent[1], fail});
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    const std::optional<std::string> record = sandbox_.ReadFile("gip/'refused/home");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->ends_with("\ntext=nohost\n")) << *record;

    // The refused entry changes: it is sent, fails, and the record nobody matches goes.
    Write("ddns.tbl", Record("home", "prov", 1, 30, "user c") + other);
    ASSERT_TRUE(sandbox_.Trigger());
    expected.insert(expected.end(), {ip, sent[0], sent[1], fail, sent[0], sent[1], fail});
    ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
    ASSERT_TRUE(
        zorvic.WaitForOutput("Refusal record of home removed: no entry of the name matches it\n"))
        << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(LogLines(), expected);
    EXPECT_FALSE(sandbox_.Exists("gip/'refused/home"));

    const auto served = provider.Wait();
    const char* credentials[] = {"dXNlcjph", "dXNlcjpi", "dXNlcjpi", "dXNlcjpj", "dXNlcjpi"};
    ASSERT_EQ(served.size(), std::size(credentials));
    for (std::size_t i = 0; i < served.size(); ++i) {
        EXPECT_NE(served[i].request.find(std::string("Authorization: Basic ") + credentials[i]),
                  std::string::npos)
            << "request " << i;
    }
}

// Two entries of one name, each refused or paused at the first pass, held back at the next two
// without a request: each keeps its own hold in the record of the name.
TEST_F(RefusalPassTest, EntriesOfOneNameEachKeepTheirOwnHold) {
    struct Case {
        const char* what;
        const char* secondProfile;
        const char* secondHeld;
    };
    const Case cases[] = {{"two refused", "ref", "dup refused. (nohost)"},
                          {"one refused, one paused", "wait", "dup paused. (nohost)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Base() + "/gip");
        std::filesystem::remove_all(Base() + "/log");
        echo_ = std::make_unique<LoopbackServer>(
            tamsel::test::Repeat(Reply::Answer(EchoPage(kAddress)), 3));
        UseSite("http://" + echo_->Target() + "/");
        CountingServer provider(PlainPage("nohost\n"));
        const std::string url = "http://" + provider.Target() + "/nic/update";
        Write("tbl/ref.ini", Profile(url, "GET", "refuse=nohost\n"));
        Write("tbl/wait.ini", Profile(url, "GET", "retry=nohost\nretryafter=600\n"));
        Write("ddns.tbl", Record("dup", "ref", 1, 30, "user a") +
                              Record("dup", c.secondProfile, 1, 30, "user b"));
        const std::string second = c.secondProfile;
        const std::string ip = std::string("GetGlobalIP = ") + kAddress;
        Lines expected = {ip,
                          "GetDDNSTbl = ref",
                          "GetHTTP = " + provider.Target(),
                          "Refused dup. (nohost)",
                          "GetDDNSTbl = " + second,
                          "GetHTTP = " + provider.Target(),
                          (second == "ref" ? "Refused" : "Paused") + std::string(" dup. (nohost)")};

        tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
        ASSERT_TRUE(zorvic.started());
        ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
        for (int pass = 2; pass <= 3; ++pass) {
            ASSERT_TRUE(sandbox_.Trigger());
            expected.insert(expected.end(), {ip, "dup refused. (nohost)", c.secondHeld});
            ASSERT_TRUE(WaitForLogLines(expected.size())) << zorvic.Output();
        }
        zorvic.Signal(SIGINT);
        EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
        EXPECT_EQ(LogLines(), expected);
        EXPECT_EQ(provider.Connections(), 2u) << "each refused request is sent once";
        const std::optional<std::string> record = sandbox_.ReadFile("gip/'refused/dup");
        ASSERT_TRUE(record);
        EXPECT_NE(record->find("\n\nstate="), std::string::npos) << "two holds: " << *record;
    }
}

// The holds of entries that left the table go at the end of the next pass: the record of a name
// no entry has any more, and the hold of one of two entries of a name, whose record is then a
// single hold as before.
TEST_F(RefusalPassTest, HoldsOfEntriesThatLeftTheTableAreRemoved) {
    CountingServer provider(PlainPage("nohost\n"));
    Write("tbl/prov.ini",
          Profile("http://" + provider.Target() + "/nic/update", "GET", "refuse=nohost\n"));
    const std::string kept = Record("dup", "prov", 1, 30, "user a");
    Write("ddns.tbl",
          kept + Record("dup", "prov", 1, 30, "user b") + Record("gone", "prov", 1, 30, "user c"));
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.WaitForCount("] Refused ", 3)) << zorvic.Output();
    ASSERT_TRUE(sandbox_.Exists("gip/'refused/gone"));

    Write("ddns.tbl", kept);
    ASSERT_TRUE(sandbox_.Trigger());
    EXPECT_TRUE(
        zorvic.WaitForOutput("Refusal record of gone removed: no entry of the name matches it\n",
                             std::chrono::seconds(30)))
        << zorvic.Output();
    EXPECT_NE(zorvic.Output().find("] dup refused. (nohost)\n"), std::string::npos)
        << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_FALSE(sandbox_.Exists("gip/'refused/gone"));
    const std::optional<std::string> record = sandbox_.ReadFile("gip/'refused/dup");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->starts_with("state=refused\ntime=")) << *record;
    EXPECT_EQ(record->find("\n\n"), std::string::npos) << "one hold left: " << *record;
    EXPECT_EQ(provider.Connections(), 3u);
}

// Without refusal texts a refusal is a failure, sent again at every pass, and no record or
// folder of records appears: the service behaves and writes as it always did.
TEST_F(RefusalPassTest, AProfileWithoutRefusalTextsLogsAndWritesAsBefore) {
    LoopbackServer provider(tamsel::test::Repeat(Reply::Answer(PlainPage("badauth\n")), 2));
    Write("tbl/prov.ini", Profile("http://" + provider.Target() + "/nic/update", "GET"));
    Write("ddns.tbl", Record("home", "prov"));
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    const Lines pass = {std::string("GetGlobalIP = ") + kAddress, "GetDDNSTbl = prov",
                        "GetHTTP = " + provider.Target(),
                        std::string("Fail home. (") + kAddress + ")"};
    ASSERT_TRUE(WaitForLogLines(pass.size())) << zorvic.Output();
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(WaitForLogLines(2 * pass.size())) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    Lines twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    EXPECT_EQ(LogLines(), twice);
    EXPECT_EQ(provider.Wait().size(), 2u);
    std::vector<std::string> gip;
    for (const auto& item : std::filesystem::directory_iterator(Base() + "/gip")) {
        gip.push_back(item.path().filename().string());
    }
    EXPECT_EQ(gip, std::vector<std::string>{"'detection"});  // the pass's detection, no record
}

// A record that is not one the service could have written (damaged by hand) holds nothing back:
// it is removed and the entry is sent.
TEST_F(RefusalPassTest, ADamagedRecordIsRemovedAndTheEntrySent) {
    LoopbackServer provider(
        {Reply::Answer(PlainPage("nohost\n")), Reply::Answer(PlainPage("good 198.51.100.7\n"))});
    Write("tbl/prov.ini",
          Profile("http://" + provider.Target() + "/nic/update", "GET", "refuse=nohost\n"));
    Write("ddns.tbl", Record("home", "prov"));
    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.WaitForOutput("] Refused home. (nohost)")) << zorvic.Output();
    std::string record = *sandbox_.ReadFile("gip/'refused/home");
    record.replace(record.find("state=refused"), 13, "state=blocked");
    Write("gip/'refused/home", record);
    ASSERT_TRUE(sandbox_.Trigger());
    ASSERT_TRUE(zorvic.WaitForOutput("] Success home. (198.51.100.7)")) << zorvic.Output();
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(), std::optional<int>(0));
    EXPECT_FALSE(sandbox_.Exists("gip/'refused/home"));
    EXPECT_NE(zorvic.Output().find("Refusal record of home removed: it is no record\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zorvic
