// The service and Tolva read the same ddns.tbl, each with its own reader: every table that
// Tolva's check accepts (the check the privileged helper runs on what it saves) reads alike in
// both, field by field, and the lines the two would read differently are refused.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "configurator/domains_core/table_check.h"
#include "configurator/domains_core/table_reader.h"
#include "service/engine/domain_table.h"
#include "service/engine/text_reader.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

using tamsel::test::TempFolder;

// One record as a reader gives it.
struct Fields {
    std::string name, email, provider;
    std::int32_t nAuto = 0;
    std::uint32_t nInterval = 0;
    std::string subdomain, setPassword, domainValue, userId, password;
    std::string addresses;  // "" (IPv4), "6", "46", or "?" for a word that names no choice

    friend bool operator==(const Fields&, const Fields&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Fields& f) {
        return out << testing::PrintToString(f.name) << " " << testing::PrintToString(f.email)
                   << " " << testing::PrintToString(f.provider) << " " << f.nAuto << " "
                   << f.nInterval << " " << testing::PrintToString(f.subdomain) << " "
                   << testing::PrintToString(f.setPassword) << " "
                   << testing::PrintToString(f.domainValue) << " "
                   << testing::PrintToString(f.userId) << " " << testing::PrintToString(f.password)
                   << " " << testing::PrintToString(f.addresses);
    }
};

std::vector<Fields> ReadByService(const TempFolder& folder, const std::string& table) {
    const std::string path = folder.Write("ddns.tbl", table);
    zorvic::LineReader reader(path, zorvic::kWholeLineLimit);
    std::vector<Fields> records;
    zorvic::DomainEntry e;
    while (zorvic::ReadDomainRecord(reader, e)) {
        const char* addresses = !e.knownAddressChoice                         ? "?"
                                : e.addresses == zorvic::AddressChoice::kIPv6 ? "6"
                                : e.addresses == zorvic::AddressChoice::kBoth ? "46"
                                                                              : "";
        records.push_back({e.szName, e.szEmail, e.szProvider, e.nAuto, e.nInterval, e.szSubdomain,
                           e.szSetPassword, e.szDomainValue, e.szUserId, e.szPassword, addresses});
    }
    return records;
}

std::vector<Fields> ReadByTolva(const std::string& table) {
    std::vector<Fields> records;
    for (const tolva::TableRecord& r :
         tolva::ParseTable(QByteArray::fromStdString(table), -1).records) {
        const CDomainEntry& e = r.entry;
        const bool known =
            e.szAddresses.isEmpty() || e.szAddresses == kIPv6Only || e.szAddresses == kIPv4AndIPv6;
        records.push_back({e.szName.toStdString(), e.szEmail.toStdString(),
                           e.szProvider.toStdString(), e.nAuto, e.nInterval,
                           e.szSubdomain.toStdString(), e.szSetPassword.toStdString(),
                           r.domainValue.toStdString(), e.szUserId.toStdString(),
                           e.szPassword.toStdString(), known ? e.szAddresses.toStdString() : "?"});
    }
    return records;
}

std::optional<tolva::TableProblem> Check(const std::string& table) {
    return tolva::CheckTableText(QByteArray::fromStdString(table),
                                 tolva::EntryLimits{"/opt/tamsel/", tolva::kLineBytes});
}

std::string Record(const std::string& name, const std::string& line3,
                   const std::string& line4 = "user pass", const std::string& email = "me@x.jp") {
    return name + "\n" + email + "\n" + line3 + "\n" + line4 + "\n";
}

// Lines a hand-written table may hold that both readers take alike.
const std::string kTrickyTable =
    // Between records: empty lines, lines that begin with a blank, and comments, whatever
    // they hold (both readers pass over them unread).
    "\n' a comment \v with \f control \x1b[31m characters\n \tbegins with a blank\n" +
    Record("plain", "myprov 1 28 host setpw dv1") +
    // Tabs and runs of blanks between words and around them.
    Record("tabs\tand  blanks inside a name ", "\tmyprov\t-1\t\t+7   host\tsetpw\tdv1\t ",
           "\tuser\t\tpass\t ", "  me@x.jp\t ") +
    // CR LF line ends.
    "crlf\r\nme@x.jp\r\nmyprov 1 0 host pw dv\r\nuser pass\r\n" +
    // Numbers at their 32-bit ends, with signs and leading zeros.
    Record("numbers 1", "myprov 4294967295 -5 h") +
    Record("numbers 2", "myprov -2147483648 007 h") +
    Record("numbers 3", "myprov +0 -4294967295 h") +
    Record("numbers 4", "myprov 00000000000000000001 4294967295") +
    // Short and empty lines inside a record.
    Record("provider alone", "myprov") + Record("one number", "myprov 1") +
    Record("empty lines 2 and 4", "myprov 1 1 h", "", "") +
    Record("user alone", "myprov 1 1 h p d", "user") +
    // A name line that begins with a tab or a sign still begins a record.
    Record("\tname after a tab", "myprov 1 1") + Record("#1 -", "myprov 1 1") +
    // Bytes of the locale's encoding: UTF-8 and Shift-JIS.
    Record("\xe8\x87\xaa\xe5\xae\x85", "\x83\x76\x83\x8d 1 1 \x83\x7e h d", "\x83\x86 \x83\x7e") +
    // The address choice, as a seventh word of line 3 ("4" says what no word says).
    Record("ipv6", "myprov 1 1 h p d 6") + Record("both", "myprov 1 1 h p d\t46 ") +
    Record("ipv4 said", "myprov 1 1 h p d 4") +
    // A line of a record at the longest the readers take whole.
    Record("long line 3", "myprov 1 1 h p d" + std::string(1023 - 16, ' ')) +
    // The last record without a line end after its fourth line.
    "last\nme@x.jp\nmyprov 1 2 h p d\nu p";

TEST(TableReadersTest, EveryTableTheCheckAcceptsReadsAlikeFieldByField) {
    TempFolder folder;
    const auto problem = Check(kTrickyTable);
    ASSERT_FALSE(problem) << problem->message.toStdString();
    const std::vector<Fields> service = ReadByService(folder, kTrickyTable);
    const std::vector<Fields> tolva = ReadByTolva(kTrickyTable);
    ASSERT_EQ(service.size(), 19u);
    ASSERT_EQ(tolva.size(), service.size());
    for (std::size_t i = 0; i < service.size(); ++i) {
        EXPECT_EQ(tolva[i], service[i]) << "record " << i;
    }
    // A few fields as both must read them.
    EXPECT_EQ(service[1].name, "tabs\tand  blanks inside a name ");
    EXPECT_EQ(service[1].nAuto, -1);
    EXPECT_EQ(service[1].nInterval, 7u);
    EXPECT_EQ(service[1].domainValue, "dv1");
    EXPECT_EQ(service[3].nAuto, -1);
    EXPECT_EQ(service[3].nInterval, 4294967291u);
    EXPECT_EQ(service[5].nInterval, 1u);
    EXPECT_EQ(service[14].addresses, "6");
    EXPECT_EQ(service[15].addresses, "46");
    EXPECT_EQ(service[16].addresses, "");
}

// The end of the file inside a record: the service reads no record, Tolva the part there is
// (and would write it whole at its next save). The check refuses such a table.
TEST(TableReadersTest, ARecordCutOffByTheEndOfTheFileReadsDifferentlyAndIsRefused) {
    TempFolder folder;
    for (const std::string& cut : {std::string("cut\nme@x.jp\nmyprov 1 1 h\n"),
                                   std::string("cut\nme@x.jp\nmyprov 1 1 h"), std::string("cut")}) {
        SCOPED_TRACE(cut);
        const std::string table = Record("whole", "myprov 1 1 h") + "\n' comment\n" + cut;
        const auto problem = Check(table);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->fault, tolva::TableFault::CutRecord);
        EXPECT_EQ(problem->line, 7);
        EXPECT_EQ(problem->name.toStdString(), "cut");
        const std::vector<Fields> service = ReadByService(folder, table);
        const std::vector<Fields> tolva = ReadByTolva(table);
        ASSERT_EQ(service.size(), 1u);
        ASSERT_EQ(tolva.size(), 2u);
        EXPECT_EQ(tolva[0], service[0]);
        EXPECT_EQ(tolva[1].name, "cut");
    }
}

// Records both readers take alike but the entry dialog would never write: the check applies
// the dialog's rules to every record, so what the helper saves is what Tolva's dialog could
// have made. A name that begins with a blank or an apostrophe makes both readers pass over its
// line, so that the e-mail line becomes a record of its own; the lines after it then hold
// words no field takes, or the table ends inside the last record.
TEST(TableReadersTest, RecordsTheEntryDialogWouldRefuseAreRefused) {
    using tolva::TableFault;
    const std::string tolvas = "myprov 1 28 host pw dv";  // line 3 as Tolva writes it
    const struct {
        const char* name;
        std::string table;
        TableFault fault;
        int line;
        std::string record;  // the record at fault, as both readers read it
    } cases[] = {
        {"a name that begins with a blank", Record(" home", tolvas) + Record("next", tolvas),
         TableFault::ExtraWords, 3, "me@x.jp"},
        {"a name that begins with an apostrophe, without a user",
         Record("'home", tolvas, " ") + Record("next", tolvas), TableFault::ExtraWords, 3,
         "me@x.jp"},
        {"a short record after a blank name", " home\nme\nprov\nuser\n", TableFault::CutRecord, 2,
         "me"},
        {"two words for the e-mail", Record("home", "p 1 1", "u p", "me@x.jp trailing"),
         TableFault::ExtraWords, 2, "home"},
        {"an eighth word on line 3", Record("home", "p 1 1 h pw dv 6 more"), TableFault::ExtraWords,
         3, "home"},
        {"a seventh word that names no address choice", Record("home", "p 1 1 h pw dv more"),
         TableFault::EntryRule, 1, "home"},
        {"a third word on line 4", Record("home", "p 1 1", "u p more"), TableFault::ExtraWords, 4,
         "home"},
        {"an empty line 3 (no provider)", Record("home", ""), TableFault::EntryRule, 1, "home"},
        {"the tree's top item for a name", Record("Dynamic DNS Lists", "p 1 1"),
         TableFault::EntryRule, 1, "Dynamic DNS Lists"},
        {"two records of one name", Record("dup", "p 1 1") + "\n" + Record("dup", "q 1 1"),
         TableFault::DuplicateName, 6, "dup"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = Check(c.table);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->fault, c.fault);
        EXPECT_EQ(problem->line, c.line);
        EXPECT_EQ(problem->name.toStdString(), c.record);
        // Both readers take the record at fault alike, as their first.
        if (c.fault != TableFault::CutRecord) {
            const std::vector<Fields> service = ReadByService(folder, c.table);
            const std::vector<Fields> tolva = ReadByTolva(c.table);
            ASSERT_FALSE(service.empty());
            ASSERT_FALSE(tolva.empty());
            EXPECT_EQ(tolva.front(), service.front());
            EXPECT_EQ(service.front().name, c.record);
        }
    }
    const auto problem = Check(Record("dup", "p 1 1") + Record("dup", "q 1 1"));
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message.toStdString(),
              "ddns.tbl の5行目からの登録「dup」:\n「表示名」が1行目からの登録と重複しています。");
}

// Lines the two readers would take differently (a formatted scan takes a vertical tab or a form
// feed for a blank and ends a number at its first non-digit; the service splits words at
// blanks, tabs and line ends alone and reads each number word by itself), and other control
// characters in a record, are refused with the line at fault.
TEST(TableReadersTest, LinesTheReadersWouldTakeDifferentlyAreRefused) {
    using tolva::TableFault;
    const struct {
        const char* name;
        std::string table;
        TableFault fault;
        int line;
        bool readDifferently;
        std::string record = "home";  // the record at fault
    } cases[] = {
        {"a vertical tab between line 3's words", Record("home", "duckdns\v1 1 myhome"),
         TableFault::ControlByte, 3, true},
        {"a vertical tab between user and password", Record("home", "p 1 1", "token\vsecret"),
         TableFault::ControlByte, 4, true},
        {"a vertical tab that hides an e-mail's length",
         Record("home", "p 1 1", "u p", "a\v" + std::string(200, 'm')), TableFault::ControlByte, 2,
         true},
        {"a form feed in a name", Record("ho\fme", "p 1 1"), TableFault::ControlByte, 1, false,
         "ho\fme"},
        {"an escape in a subdomain", Record("home", "p 1 1 \x1b[2Jh"), TableFault::ControlByte, 3,
         false},
        {"a delete in a password", Record("home", "p 1 1", "u p\x7f"), TableFault::ControlByte, 4,
         false},
        {"a carriage return inside a line", Record("home", "p 1\r1 h"), TableFault::ControlByte, 3,
         false},
        {"a carriage return ending the last line", "home\nme\np 1 1 h\nu p\r",
         TableFault::ControlByte, 4, false},
        {"an interval run into the subdomain", Record("home", "duckdns 1 30sub"),
         TableFault::NotANumber, 3, true},
        {"letters for the auto flag", Record("home", "myprov x 28 host pw dom"),
         TableFault::NotANumber, 3, true},
        {"an auto flag with letters after it", Record("home", "myprov 1x 28 host"),
         TableFault::NotANumber, 3, true},
        {"a sign alone", Record("home", "myprov + 28 host"), TableFault::NotANumber, 3, true},
        {"a number over 64 bits", Record("home", "myprov 1 99999999999999999999 host"),
         TableFault::NotANumber, 3, true},
        {"a number over 32 bits", Record("home", "myprov 1 4294967296 host"),
         TableFault::NotANumber, 3, false},
        {"a refused record after a good one",
         Record("good", "p 1 1") + "\n' comment\n" + Record("home", "p 1 1e3"),
         TableFault::NotANumber, 9, true},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = Check(c.table);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->fault, c.fault);
        EXPECT_EQ(problem->line, c.line);
        EXPECT_EQ(problem->name.toStdString(), c.record);
        if (c.readDifferently) {
            EXPECT_NE(ReadByService(folder, c.table), ReadByTolva(c.table));
        }
    }
}

TEST(TableReadersTest, TheRefusalSaysWhichLineAndWhat) {
    auto problem = Check(Record("home", "p 1 1", "token\vsecret"));
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message.toStdString(),
              "ddns.tbl の1行目からの登録「home」:\n4行目に、タブ以外の制御文字があります。");
    problem = Check("\n" + Record("home", "duckdns 1 30sub"));
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message.toStdString(),
              "ddns.tbl の2行目からの登録「home」:\n"
              "4行目の「自動処理」と「再設定間隔」は、符号と数字だけの32ビットに収まる整数にして"
              "下さい。");
}

}  // namespace
