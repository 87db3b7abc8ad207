// Update passes of the real zorvic binary per shipped provider profile, against a loopback
// imitation of the provider. The shipped profile is copied with only the host of its url=
// changed to the loopback server (scheme, path, parameter names, constants, markers and refusal
// texts stay as shipped); the imitation answers one entry with each of the provider's documented
// answers (see provider_answers/). The test checks that every request is the one the provider
// documents (method, path, query, Basic credential) and that each answer is judged as the profile
// intends; a second pass sends only the failed entries again and holds back the refused and
// paused ones, and a third, after the refused entries were changed in the table, sends those
// again.

#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/service/engine/loopback_sites.h"
#include "tests/service/engine/pass_fixture.h"
#include "tests/service/engine/provider_answers.h"
#include "tests/service/engine/shipped_copy.h"

namespace zorvic {
namespace {

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tamsel::test::Served;
using tamsel::test::ServerOptions;
using tamsel::test::TestCertificates;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "198.51.100.7";
// A pass here holds up to a dozen exchanges, TLS included, on a loaded machine.
constexpr std::chrono::milliseconds kPassDeadline{30000};

// What the user types into the entry dialog for this provider (the domain as the VALUE that
// Tolva writes for the chosen domain).
struct EntryFields {
    const char* subdomain = "";
    const char* setPassword = "";
    const char* domainValue = "";
    const char* userId = "";
    const char* password = "";
};

struct ProviderCase {
    const char* profile;     // base name in tbl/
    const char* origin;      // scheme and host of the provider's update address
    EntryFields entry;       //
    const char* target;      // the documented request as it must be sent: path and query
    const char* credential;  // Base64 of "user:password"; empty: no Basic authentication
};

void PrintTo(const ProviderCase& c, std::ostream* os) {
    *os << c.profile;
}

using test::ReadShipped;

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string JoinLines(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

bool IsUrlLine(const std::string& line) {
    return strncasecmp(line.c_str(), "url=", 4) == 0;
}

// The profile with the host of its url= line replaced by `loopback`. The profile must hold
// exactly one url= line (a later one would win) and it must begin with `origin` and "/".
std::string WithLoopbackHost(const std::string& shipped, const std::string& origin,
                             const std::string& loopback) {
    Lines lines = SplitLines(shipped);
    int urlLines = 0;
    for (std::string& line : lines) {
        if (!IsUrlLine(line)) {
            continue;
        }
        ++urlLines;
        const std::string expected = "url=" + origin + "/";
        EXPECT_TRUE(line.starts_with(expected)) << line << " does not begin with " << expected;
        const std::string scheme = origin.substr(0, origin.find("://") + 3);
        line = "url=" + scheme + loopback + line.substr(std::min(line.size(), 4 + origin.size()));
    }
    EXPECT_EQ(urlLines, 1);
    return JoinLines(lines);
}

// The copy differs from the shipped profile in the url= line's host and nowhere else.
void ExpectOnlyTheHostDiffers(const std::string& shipped, const std::string& copy,
                              const std::string& origin, const std::string& loopback) {
    ASSERT_TRUE(shipped.ends_with("\n"));
    const Lines before = SplitLines(shipped);
    const Lines after = SplitLines(copy);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(JoinLines(after).size(), copy.size());
    const std::string scheme = origin.substr(0, origin.find("://") + 3);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!IsUrlLine(before[i])) {
            EXPECT_EQ(after[i], before[i]);
            continue;
        }
        const std::string path = before[i].substr(4 + origin.size());
        EXPECT_EQ(after[i], "url=" + scheme + loopback + path);
    }
}

// One domain-table record as Tolva writes it; a dialog field left empty stays empty.
std::string Record(const std::string& name, const std::string& profile, const EntryFields& e,
                   int interval = 28) {
    return name + "\n\n" + profile + " 1 " + std::to_string(interval) + " " + e.subdomain + " " +
           e.setPassword + " " + e.domainValue + "\n" + e.userId + " " + e.password + "\n";
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The table's words are read in order, so a field may be empty only when the later ones are.
bool WordsReadBack(const EntryFields& e) {
    const std::string words[] = {e.subdomain, e.setPassword, e.domainValue};
    bool emptySeen = false;
    for (const std::string& word : words) {
        if (!word.empty() && emptySeen) {
            return false;
        }
        emptySeen = emptySeen || word.empty();
    }
    const bool passwordWithoutUser =
        std::string_view(e.userId).empty() && !std::string_view(e.password).empty();
    return !passwordWithoutUser;
}

void ExpectDocumentedRequest(const Served& served, const ProviderCase& c,
                             const std::string& hostHeader) {
    const std::string& request = served.request;
    EXPECT_TRUE(served.handshakeDone);
    EXPECT_TRUE(request.starts_with("GET " + std::string(c.target) + " HTTP/1.0\r\n")) << request;
    const std::string credential = c.credential;
    if (credential.empty()) {
        EXPECT_EQ(request.find("Authorization:"), std::string::npos) << request;
    } else {
        EXPECT_NE(request.find("\r\nAuthorization: Basic " + credential + "\r\n"),
                  std::string::npos)
            << request;
    }
    EXPECT_NE(request.find("\r\nHost: " + hostHeader + "\r\n"), std::string::npos) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\n")) << "a GET carries no body";
}

class ProviderPassTest : public test::PassTest, public testing::WithParamInterface<ProviderCase> {};

// What one pass must log for the entry of one answer, by how the answer was judged at the first
// pass; `sent` tells whether the entry is sent in this pass.
struct EntryLines {
    Lines lines;
    bool sent = false;
};

TEST_P(ProviderPassTest, SendsTheDocumentedRequestAndJudgesEveryDocumentedAnswer) {
    const ProviderCase& c = GetParam();
    ASSERT_TRUE(WordsReadBack(c.entry)) << "the case's entry would not read back";
    const std::vector<test::ProviderAnswer> answers = test::LoadProviderAnswers(c.profile);
    ASSERT_FALSE(answers.empty());
    const auto done = std::find_if(answers.begin(), answers.end(),
                                   [](const test::ProviderAnswer& a) { return a.done(); });
    ASSERT_NE(done, answers.end());

    const std::string shipped = ReadShipped(c.profile);
    const std::vector<std::string> refusals = test::ProfileTexts(shipped, "refuse=");
    const std::vector<std::string> retries = test::ProfileTexts(shipped, "retry=");
    // The first pass sends every entry; the second only the failed ones again; the third the
    // failed ones and the refused ones, which were changed in the table before it.
    std::vector<Reply> script;
    for (const test::ProviderAnswer& answer : answers) {
        script.push_back(Reply::Answer(answer.bytes));
    }
    for (int pass = 2; pass <= 3; ++pass) {
        for (const test::ProviderAnswer& answer : answers) {
            if (answer.judged == test::Judged::kFail) {
                script.push_back(Reply::Answer(answer.bytes));
            } else if (pass == 3 && answer.judged == test::Judged::kRefused) {
                script.push_back(Reply::Answer(done->bytes));
            }
        }
    }
    ServerOptions options{.lifetime = kPassDeadline};
    if (std::string_view(c.origin).starts_with("https://")) {
        options.tls = &TestCertificates().localhost;
    }
    LoopbackServer provider(std::move(script), options);
    LoopbackServer echo(tamsel::test::Repeat(Reply::Answer(test::EchoPage(kAddress)), 3));
    UseSite("http://" + echo.Target() + "/");

    const std::string copy = WithLoopbackHost(shipped, c.origin, provider.Target());
    ExpectOnlyTheHostDiffers(shipped, copy, c.origin, provider.Target());
    Write(std::string("tbl/") + c.profile + ".ini", copy);
    auto table = [&](int refusedInterval) {
        std::string text;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const bool refused = answers[i].judged == test::Judged::kRefused;
            text +=
                Record("e" + std::to_string(i), c.profile, c.entry, refused ? refusedInterval : 28);
        }
        return text;
    };
    Write("ddns.tbl", table(28));

    const std::string address(kAddress);
    auto sentLines = [&](const std::string& outcome) {
        return Lines{std::string("GetDDNSTbl = ") + c.profile, "GetHTTP = " + provider.Target(),
                     outcome};
    };
    // The lines of one entry at pass 1, 2 or 3.
    auto entryLines = [&](std::size_t i, int pass) -> EntryLines {
        const test::ProviderAnswer& answer = answers[i];
        const std::string name = "e" + std::to_string(i);
        const std::string refusal = test::ExpectedText(refusals, answer.bytes);
        const std::string retry = test::ExpectedText(retries, answer.bytes);
        switch (answer.judged) {
            case test::Judged::kDone:
                if (pass == 1) {
                    return {sentLines("Success " + name + ". (" + address + ")"), true};
                }
                return {{std::string(c.profile) + " skipped. (" + address + ")"}, false};
            case test::Judged::kFail:
                return {sentLines("Fail " + name + ". (" + address + ")"), true};
            case test::Judged::kRefused:
                if (pass == 1) {
                    return {sentLines("Refused " + name + ". (" + refusal + ")"), true};
                }
                if (pass == 2) {
                    return {{name + " refused. (" + refusal + ")"}, false};
                }
                return {sentLines("Success " + name + ". (" + address + ")"), true};
            case test::Judged::kPaused:
                if (pass == 1) {
                    return {sentLines("Paused " + name + ". (" + retry + ")"), true};
                }
                return {{name + " paused. (" + retry + ")"}, false};
        }
        return {};
    };

    tamsel::test::ZorvicProcess zorvic(sandbox_, {"-debug"});
    ASSERT_TRUE(zorvic.started());
    Lines expected;
    std::vector<std::size_t> sentIn;  // the answer index of each request, in order
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        if (pass == 3) {
            Write("ddns.tbl", table(27));
        }
        if (pass > 1) {
            ASSERT_TRUE(sandbox_.Trigger());
        }
        expected.push_back("GetGlobalIP = " + address);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EntryLines entry = entryLines(i, pass);
            expected.insert(expected.end(), entry.lines.begin(), entry.lines.end());
            if (entry.sent) {
                sentIn.push_back(i);
            }
        }
        ASSERT_TRUE(WaitForLogLines(expected.size(), kPassDeadline)) << zorvic.Output();
        if (pass == 1) {
            for (std::size_t i = 0; i < answers.size(); ++i) {
                SCOPED_TRACE(answers[i].name);
                const std::string name = "e" + std::to_string(i);
                EXPECT_EQ(sandbox_.ReadFile("gip/" + name),
                          answers[i].done() ? std::optional<std::string>(kAddress) : std::nullopt);
                const std::optional<std::string> record = sandbox_.ReadFile("gip/'refused/" + name);
                const bool refused = answers[i].judged == test::Judged::kRefused;
                const bool paused = answers[i].judged == test::Judged::kPaused;
                ASSERT_EQ(record.has_value(), refused || paused);
                if (record) {
                    EXPECT_TRUE(record->starts_with(refused ? "state=refused\n" : "state=paused\n"))
                        << *record;
                    EXPECT_NE(record->find("\ntext=" +
                                           test::ExpectedText(refused ? refusals : retries,
                                                              answers[i].bytes) +
                                           "\n"),
                              std::string::npos)
                        << *record;
                    EXPECT_EQ(ModeOf(Base() + "/gip/'refused/" + name), 0644u);
                }
            }
        }
    }
    zorvic.Signal(SIGINT);
    EXPECT_EQ(zorvic.WaitExit(kPassDeadline), std::optional<int>(0)) << zorvic.Output();
    EXPECT_EQ(LogLines(), expected);

    const std::vector<Served> served = provider.Wait();
    ASSERT_EQ(served.size(), sentIn.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        SCOPED_TRACE(answers[sentIn[i]].name);
        ExpectDocumentedRequest(served[i], c, provider.Target());
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const bool paused = answers[i].judged == test::Judged::kPaused;
        EXPECT_EQ(sandbox_.Exists("gip/'refused/e" + std::to_string(i)), paused)
            << "changed entries are cleared, paused ones wait: " << answers[i].name;
    }
}

// The entries a user makes as each profile's comments tell, and the requests the providers
// document for them (the composed query ends in "&" unless a constant closes it).
const ProviderCase kProviders[] = {
    {"ddnsnow",
     "https://f5.si",
     {.subdomain = "myhome", .setPassword = "t0ken", .domainValue = "f5.si"},
     "/update.php?domain=myhome&password=t0ken&ip=198.51.100.7&",
     ""},
    {"ddo",
     "http://free.ddo.jp",
     {.subdomain = "myhome.ddo.jp", .setPassword = "s3cret", .domainValue = "ddo.jp"},
     "/dnsupdate.php?dn=myhome.ddo.jp&pw=s3cret&ip=198.51.100.7&",
     ""},
    {"desec",
     "https://update.dedyn.io",
     {.subdomain = "myhome.dedyn.io", .userId = "myhome.dedyn.io", .password = "t0ken"},
     "/?hostname=myhome.dedyn.io&myipv6=preserve",
     "bXlob21lLmRlZHluLmlvOnQwa2Vu"},
    {"duckdns",
     "https://www.duckdns.org",
     {.subdomain = "myhome",
      .setPassword = "c0ffee00-1111-2222-3333-444455556666",
      .domainValue = "duckdns.org"},
     "/update?domains=myhome&token=c0ffee00-1111-2222-3333-444455556666&ip=198.51.100.7&",
     ""},
    {"dyndns",
     "https://members.dyndns.org",
     {.subdomain = "test.dyndns.org", .userId = "test", .password = "test"},
     "/nic/update?hostname=test.dyndns.org&myip=198.51.100.7&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG",
     "dGVzdDp0ZXN0"},
    {"dynu",
     "https://api.dynu.com",
     {.subdomain = "myhome.dynu.net", .userId = "dynuuser", .password = "s3cret"},
     "/nic/update?hostname=myhome.dynu.net&myip=198.51.100.7&",
     "ZHludXVzZXI6czNjcmV0"},
    {"dynv6",
     "https://dynv6.com",
     {.subdomain = "myhome.dynv6.net", .setPassword = "tok3n"},
     "/api/update?zone=myhome.dynv6.net&token=tok3n&ipv4=198.51.100.7&",
     ""},
    {"he",
     "https://dyn.dns.he.net",
     {.subdomain = "home.example.com", .setPassword = "k3y"},
     "/nic/update?hostname=home.example.com&password=k3y&myip=198.51.100.7&",
     ""},
    {"ieserver",
     "https://ieserver.net",
     {.subdomain = "myhome", .setPassword = "s3cret", .domainValue = "dip.jp"},
     "/cgi-bin/dip.cgi?domain=dip.jp&username=myhome&password=s3cret&updatehost=1",
     ""},
    {"mydns",
     "https://ipv4.mydns.jp",
     {.userId = "mydns123456", .password = "s3cret"},
     "/login.html?",
     "bXlkbnMxMjM0NTY6czNjcmV0"},
    {"namecheap",
     "https://dynamicdns.park-your-domain.com",
     {.subdomain = "www",
      .setPassword = "0123456789abcdef0123456789abcdef",
      .domainValue = "example.com"},
     "/update?domain=example.com&host=www&password=0123456789abcdef0123456789abcdef&"
     "ip=198.51.100.7&",
     ""},
    {"noip",
     "https://dynupdate.no-ip.com",
     {.subdomain = "myhome.ddns.net", .userId = "noipuser", .password = "s3cret"},
     "/nic/update?hostname=myhome.ddns.net&myip=198.51.100.7&",
     "bm9pcHVzZXI6czNjcmV0"},
    {"ovh",
     "https://dns.eu.ovhapis.com",
     {.subdomain = "home.example.com", .userId = "example.com-home", .password = "s3cret"},
     "/nic/update?hostname=home.example.com&myip=198.51.100.7&system=dyndns",
     "ZXhhbXBsZS5jb20taG9tZTpzM2NyZXQ="},
    {"strato",
     "https://dyndns.strato.com",
     {.subdomain = "home.example.com", .userId = "example.com", .password = "s3cret"},
     "/nic/update?hostname=home.example.com&myip=198.51.100.7&",
     "ZXhhbXBsZS5jb206czNjcmV0"},
    {"valuedomain",
     "https://dyn.value-domain.com",
     {.subdomain = "www", .setPassword = "s3cret", .domainValue = "example.com"},
     "/cgi-bin/dyn.fcg?d=example.com&h=www&p=s3cret&i=198.51.100.7&",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Shipped, ProviderPassTest, testing::ValuesIn(kProviders),
                         [](const auto& info) { return std::string(info.param.profile); });

}  // namespace
}  // namespace zorvic
