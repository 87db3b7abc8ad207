// ddns.tbl replaced by Tolva's save, again and again, while zorvic (the test build, its floor of
// the timed wait lowered to nothing, with Timeout 0) runs passes back to back: no
// pass ever reads a mixed table or loses a record. Two tables of 20 entries each are saved in
// turn; every pass must handle all 20 entries of one of them, in order.

#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "configurator/domains_core/atomic_file.h"
#include "configurator/domains_core/table_writer.h"
#include "tests/service/faults/process_figures.h"
#include "tests/support/loopback/counting_server.h"
#include "tests/support/process/zorvic_process.h"

namespace zorvic {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsel::test::CountingServer;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

constexpr int kEntries = 20;
constexpr auto kSaving = 5s;

const std::string kPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
    "<input type=\"hidden\" name=\"ip\" value=\"127.0.0.1\">\ngood 127.0.0.1\n";

// A table of Tolva's writing: entries "<prefix>-00" to "<prefix>-19", due at every pass.
QByteArray Table(const std::string& prefix) {
    QByteArray table;
    for (int i = 0; i < kEntries; ++i) {
        CDomainEntry entry;
        char name[32];
        std::snprintf(name, sizeof name, "%s-%02d", prefix.c_str(), i);
        entry.szName = name;
        entry.szEmail = "me@example.com";
        entry.szProvider = "prov";
        entry.nAuto = 1;
        entry.nInterval = 0;
        entry.szSubdomain = name;
        entry.szSetPassword = "setpw";
        entry.szUserId = "user";
        entry.szPassword = "pass";
        table += tolva::FormatRecord(entry, "dom");
    }
    return table;
}

// The names each pass logged a success for, pass by pass; the last pass, which the stop may
// have ended early, is left out.
std::vector<std::vector<std::string>> PassesOf(const std::vector<std::string>& log) {
    std::vector<std::vector<std::string>> passes;
    for (const std::string& line : log) {
        if (line.starts_with("GetGlobalIP = ")) {
            passes.emplace_back();
        } else if (line.starts_with("Success ") && !passes.empty()) {
            passes.back().push_back(line.substr(8, line.find(". (") - 8));
        }
    }
    if (!passes.empty()) {
        passes.pop_back();
    }
    return passes;
}

TEST(TableReplaceTest, EveryPassReadsOneWholeTableWhileTolvaSavesAnother) {
    CountingServer server(kPage);
    ZorvicSandbox sandbox;
    sandbox.SetSetting("Timeout", 0);
    sandbox.SetSetting("LogEnabled", 1);
    sandbox.SetSetting("QueryIP", 1);
    sandbox.SetString("SOFTWARE\\TAMSEL\\TOLVA", "QueryIPSite", "http://" + server.Target() + "/");
    std::filesystem::create_directories(sandbox.base() + "/tbl");
    std::ofstream(sandbox.base() + "/tbl/prov.ini")
        << "url=http://" << server.Target()
        << "/nic/update\nmethod=GET\nreqid=hostname\nreqip=myip\nsuccess=good\n";
    const QString path = QString::fromStdString(sandbox.base() + "/ddns.tbl");
    const QByteArray tables[] = {Table("alpha"), Table("beta")};
    ASSERT_TRUE(tolva::ReplaceFileAtomically(path, tables[0]));

    tamsel::test::ZorvicOptions options;
    options.discardOutput = true;
    options.env = {"TAMSEL_TEST_TIMEOUT_FLOOR_MS=0"};
    ZorvicProcess zorvic(sandbox, {"-debug"}, options);
    ASSERT_TRUE(zorvic.started());
    int saves = 0;
    for (const auto end = Clock::now() + kSaving; Clock::now() < end; ++saves) {
        ASSERT_TRUE(tolva::ReplaceFileAtomically(path, tables[(saves + 1) % 2]));
        std::this_thread::sleep_for(std::chrono::milliseconds(saves % 7));
    }
    zorvic.Signal(SIGINT);
    ASSERT_EQ(zorvic.WaitExit(10s), std::optional<int>(0));

    std::vector<std::string> alpha;
    std::vector<std::string> beta;
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "-%02d", i);
        alpha.push_back(std::string("alpha") + name);
        beta.push_back(std::string("beta") + name);
    }
    int alphaPasses = 0;
    int betaPasses = 0;
    const std::vector<std::vector<std::string>> passes =
        PassesOf(test::ActivityLog(sandbox.base()));
    for (const std::vector<std::string>& names : passes) {
        ASSERT_TRUE(names == alpha || names == beta) << "a pass read a mixed or cut table";
        (names == alpha ? alphaPasses : betaPasses)++;
    }
    std::printf("table replacement: %d saves, %d passes of one table, %d of the other\n", saves,
                alphaPasses, betaPasses);
    EXPECT_GT(alphaPasses, 0);
    EXPECT_GT(betaPasses, 0);
    EXPECT_EQ(test::SummarizeLog(sandbox.base()).failures, 0u);
}

}  // namespace
}  // namespace zorvic
