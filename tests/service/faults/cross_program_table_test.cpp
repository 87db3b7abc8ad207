// The domain table as the two programs share it: an entry that Tolva accepts, written by Tolva's
// writer, is read whole by zorvic's reader even with every field at its limit; one byte over any
// limit is refused by Tolva and would not be sent by zorvic. Both programs draw the line at the
// same byte.

#include <gtest/gtest.h>

#include <QString>
#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/table_reader.h"
#include "configurator/domains_core/table_writer.h"
#include "service/common/service_state.h"
#include "service/engine/address_cache.h"
#include "service/engine/domain_table.h"
#include "service/engine/provider_profile.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace zorvic {
namespace {

using tolva::EntryField;

// The service's base folder in an installation.
constexpr char kBase[] = "/opt/tamsel/";
constexpr std::size_t kBaseBytes = sizeof kBase - 1;

QByteArray Bytes(std::size_t count, char c = 'x') {
    return QByteArray(static_cast<qsizetype>(count), c);
}

std::string Std(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Every field at its limit: a name (in three-byte characters) whose cache path is 255 bytes, a
// provider whose profile path is 255 bytes, 127-byte words and domain value, 189 bytes of
// "user:password", the extreme numbers.
struct AtTheLimits {
    CDomainEntry entry;
    QByteArray domainValue;

    AtTheLimits() {
        const std::size_t nameBytes = 255 - kBaseBytes - 4;  // "gip/"
        entry.szName = QString(static_cast<qsizetype>(nameBytes / 3), QChar(0x3042)).toUtf8() +
                       Bytes(nameBytes % 3, 'n');
        entry.szProvider = Bytes(255 - kBaseBytes - 4 - 4, 'p');  // "tbl/" and ".ini"
        entry.szEmail = Bytes(127, 'e');
        entry.szSubdomain = Bytes(127, 's');
        entry.szSetPassword = Bytes(127, 'w');
        entry.szDomain = "example.com";
        entry.szUserId = Bytes(94, 'u');
        entry.szPassword = Bytes(94, 'P');
        entry.nAuto = INT_MIN;
        entry.nInterval = UINT_MAX;
        domainValue = Bytes(127, 'd');
    }
};

std::optional<tolva::Refusal> TolvaRefusal(const CDomainEntry& entry, const QByteArray& value) {
    return tolva::CheckEntry(entry, value, tolva::EntryLimits{kBase, tolva::kLineBytes});
}

class SharedTableTest : public testing::Test {
  protected:
    void SetUp() override { mPath = kBase; }
    void TearDown() override { ResetHostState(); }

    // What zorvic reads of the table Tolva writes for `entry`, followed by a second record.
    DomainEntry ZorvicReads(const CDomainEntry& entry, const QByteArray& value,
                            bool* nextInStep = nullptr) {
        CDomainEntry next;
        next.szName = "next";
        next.szProvider = "prov";
        const std::string path = folder_.Path("ddns.tbl");
        std::ofstream(path, std::ios::binary)
            << Std(tolva::FormatRecord(entry, value) + tolva::FormatRecord(next, {}));
        LineReader reader(path, kWholeLineLimit);
        DomainEntry read;
        EXPECT_TRUE(ReadDomainRecord(reader, read));
        DomainEntry after;
        const bool second = ReadDomainRecord(reader, after) && after.szName == "next";
        if (nextInStep != nullptr) {
            *nextInStep = second;
        }
        return read;
    }

    // True when zorvic would send the entry's request: every field within its limits, the cache
    // path and the profile path within 255 bytes.
    static bool ZorvicSends(const DomainEntry& read) {
        return IsWithinFieldLimits(read) && CachePathFits(read.szName) &&
               !ProfilePath(mPath, read.szProvider).empty();
    }

    tamsel::test::TempFolder folder_;
};

TEST_F(SharedTableTest, AnEntryWithEveryFieldAtItsLimitIsReadWholeByBothPrograms) {
    const AtTheLimits limits;
    const CDomainEntry& entry = limits.entry;
    ASSERT_FALSE(TolvaRefusal(entry, limits.domainValue).has_value());
    bool nextInStep = false;
    const DomainEntry read = ZorvicReads(entry, limits.domainValue, &nextInStep);
    EXPECT_EQ(read.szName, Std(entry.szName));
    EXPECT_EQ(read.szEmail, Std(entry.szEmail));
    EXPECT_EQ(read.szProvider, Std(entry.szProvider));
    EXPECT_EQ(read.nAuto, INT_MIN);
    EXPECT_EQ(read.nInterval, UINT_MAX);
    EXPECT_EQ(read.szSubdomain, Std(entry.szSubdomain));
    EXPECT_EQ(read.szSetPassword, Std(entry.szSetPassword));
    EXPECT_EQ(read.szDomainValue, Std(limits.domainValue));
    EXPECT_EQ(read.szUserId, Std(entry.szUserId));
    EXPECT_EQ(read.szPassword, Std(entry.szPassword));
    EXPECT_TRUE(read.wholeLines);
    EXPECT_TRUE(ZorvicSends(read));
    EXPECT_EQ(CachePath(read.szName).size(), kCachePathLimit);
    EXPECT_EQ(ProfilePath(mPath, read.szProvider).size(), kProfilePathLimit);
    EXPECT_TRUE(nextInStep);

    const tolva::TableContents tolva =
        tolva::ParseTable(tolva::FormatRecord(entry, limits.domainValue));
    ASSERT_EQ(tolva.records.size(), 1u);
    CDomainEntry expected = entry;
    expected.szDomain.clear();  // the key comes from the profile
    EXPECT_EQ(tolva.records[0].entry, expected);
    EXPECT_EQ(tolva.records[0].domainValue, limits.domainValue);
}

struct OverCase {
    const char* name;
    std::function<void(CDomainEntry&, QByteArray&)> grow;  // one byte over one limit
    EntryField field;                                      // what Tolva names
};

void PrintTo(const OverCase& c, std::ostream* os) {
    *os << c.name;
}

class OneByteOver : public SharedTableTest, public testing::WithParamInterface<OverCase> {};

TEST_P(OneByteOver, IsRefusedByTolvaAndWouldNotBeSentByZorvic) {
    AtTheLimits limits;
    GetParam().grow(limits.entry, limits.domainValue);
    const std::optional<tolva::Refusal> refusal = TolvaRefusal(limits.entry, limits.domainValue);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->field, GetParam().field) << refusal->message.toStdString();
    bool nextInStep = false;
    const DomainEntry read = ZorvicReads(limits.entry, limits.domainValue, &nextInStep);
    EXPECT_FALSE(ZorvicSends(read));
    EXPECT_TRUE(nextInStep);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneByteOver,
    testing::Values(
        OverCase{"Name", [](CDomainEntry& e, QByteArray&) { e.szName += 'n'; }, EntryField::Name},
        OverCase{"Provider", [](CDomainEntry& e, QByteArray&) { e.szProvider += 'p'; },
                 EntryField::Provider},
        OverCase{"Email", [](CDomainEntry& e, QByteArray&) { e.szEmail += 'e'; },
                 EntryField::Email},
        OverCase{"Subdomain", [](CDomainEntry& e, QByteArray&) { e.szSubdomain += 's'; },
                 EntryField::Subdomain},
        OverCase{"SettingsPassword", [](CDomainEntry& e, QByteArray&) { e.szSetPassword += 'w'; },
                 EntryField::SetPassword},
        OverCase{"DomainValue", [](CDomainEntry&, QByteArray& value) { value += 'd'; },
                 EntryField::Domain},
        OverCase{"UserIdAndPassword", [](CDomainEntry& e, QByteArray&) { e.szUserId += 'u'; },
                 EntryField::Password}),
    [](const testing::TestParamInfo<OverCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvic
