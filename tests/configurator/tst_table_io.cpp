// Reading and writing ddns.tbl through the document, with the domain look-ups in the profiles.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QtTest>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains_core/domain_list.h"
#include "configurator/domains_core/entry_rules.h"
#include "resources/message_box.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::test::Describe;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

// The user a save drops to when the test runs as root, and the child's code when it cannot.
constexpr uid_t kNobody = 65534;
// Differs from the 0, 1 and 2 the children report their findings with, so a comparison that fails
// with 90 points at the change of user and not at the table code.
constexpr int kChildSetupFailed = 90;

// Profiles with the quirks the look-ups must honour.
void WriteQuirkyProfiles(const TolvaFolder& folder) {
    // The standard profiles come first because most rows use "myprov", whose values dv1 and dv2
    // belong to the keys dom1 and dom2.
    tolva::test::WriteStandardProfiles(folder);
    // One value under two keys: only the look-up from value to key is ambiguous here, and the
    // later key is the expected answer.
    folder.Write("tbl/twokeys.ini", "[DOMAINLIST]\nfirst=same\nsecond=same\n");
    // One key on two lines with another between them: the look-up from key to value is expected to
    // join both values, giving "v1v2".
    folder.Write("tbl/twice.ini", "[DOMAINLIST]\nk=v1\nother=x\nk=v2\n");
    folder.Write("tbl/lower.ini", "url=http://x/\n[domainlist]\nlk=lv\n");
    // The blanks around the header keep it from being recognised, so pv belongs to no list and its
    // look-up finds nothing.
    folder.Write("tbl/padded.ini", " [DOMAINLIST] \npk=pv\n");
    // A later section header does not end the domain list: b=bv is still expected to be found.
    folder.Write("tbl/later.ini", "[DOMAINLIST]\na=av\n[OTHER]\nb=bv\n");
    // The same key stands before and after the header, so a reader that ignored the header would
    // give itself away by writing "wrong".
    folder.Write("tbl/before.ini", "[OTHER]\nk=wrong\n[DOMAINLIST]\nk=right\n");
    folder.Write("tbl/crlf.ini", "[DOMAINLIST]\r\nck=cv\r\n");
}

// Describes the first m_nCount entries, one per line with no newline after the last, so a whole
// document can be compared with a single expected text. An empty document gives an empty text.
QByteArray Entries(const CtolvaDoc& doc) {
    QByteArrayList lines;
    for (int i = 0; i < doc.m_nCount; ++i) {
        lines.append(Describe(*doc.m_pEntry[i]));
    }
    return lines.join('\n');
}

// Names count from 1 while the document's slots count from 0: slot 511 holds "entry512".
QByteArray ManyRecords(int count) {
    QByteArray table;
    for (int i = 1; i <= count; ++i) {
        table += Record("entry" + QByteArray::number(i));
    }
    return table;
}

}  // namespace

// Qt Test runs each slot whose name has a _data partner once for every row that partner adds. Each
// test makes its own TolvaFolder before the first CtolvaDoc, and the tests that need another
// user's rights do that part in a forked child which answers through its exit status.
class TableIoTest : public QObject {
    Q_OBJECT

  private slots:
    void load_data();
    void load();
    void save_data();
    void save();
    void roundTripChangesNothing();
    void entryAtEveryLimitReadsBackWhole();
    void recordsBeyondCapacityAreKept();
    void saveIsAtomicAndPrivate();
    void failedSaveLosesNothing();
    void tableThatMayNotBeWrittenStaysAsItWas();
    void ownerGroupAndModeOfTheReplacedTableAreKept_data();
    void ownerGroupAndModeOfTheReplacedTableAreKept();
    void tableWhoseOwnerCannotBeKeptStaysAsItWas();
    void tableThatIsAFolderIsReportedAndNotSavedOver();
    void tableTheUserMayNotReadIsReportedAndNotSavedOver();
    void missingTableGivesEmptyList();
};

// "table" is the raw file and "expected" the text of Entries: name, email, provider, auto,
// interval, subdomain, set password, domain key, user id and password, parted by "|". The domain
// column holds the key, though the file holds the value: dv1 in the file becomes dom1.
void TableIoTest::load_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("blank and comment lines between records")
        << QByteArray("\n'comment\n\n" + Record("home") + "\n'another\n" + Record("work"))
        << QByteArray(
               "home|me@example.jp|myprov|1|28|host|setpw|dom1|user|pass\n"
               "work|me@example.jp|myprov|1|28|host|setpw|dom1|user|pass");
    QTest::newRow("CR LF reads as LF")
        << QByteArray("home\r\nme@x\r\nmyprov 1 28 host pw dv2\r\nu p\r\n")
        << QByteArray("home|me@x|myprov|1|28|host|pw|dom2|u|p");
    QTest::newRow("name with inner blanks")
        << QByteArray("my home pc\nme@x\nmyprov 1 28 host pw dv1\nu p\n")
        << QByteArray("my home pc|me@x|myprov|1|28|host|pw|dom1|u|p");
    // The skipped first line shifts the rest up by one: "me@x" becomes the name, the first word of
    // the provider line the email, and "u p" the provider line. There "u" is the provider, and "p"
    // is no number, so auto and interval stay 0 and all that follows stays empty.
    QTest::newRow("name beginning with a blank is no record")
        << QByteArray(" lost\nme@x\nmyprov 1 28 host pw dv1\nu p\n")
        << QByteArray("me@x|myprov|u|0|0|||||");
    // A missing sixth word only leaves the domain empty; the credentials on the next line are
    // still read.
    QTest::newRow("five words on line 3") << QByteArray("h\ne\nmyprov 1 28 host pw\nu p\n")
                                          << QByteArray("h|e|myprov|1|28|host|pw||u|p");
    // The fields after the word that is no number keep 0 or empty, but the damage ends with the
    // line: user id and password are still read.
    QTest::newRow("non-numeric auto stops the line")
        << QByteArray("h\ne\nmyprov x 28 host pw dom\nu p\n")
        << QByteArray("h|e|myprov|0|0||||u|p");
    // The number ends at its last digit and "host" is taken as the next word, so the later fields
    // do not shift.
    QTest::newRow("number glued to the next word")
        << QByteArray("h\ne\nmyprov 1 28host pw dv1\nu p\n")
        << QByteArray("h|e|myprov|1|28|host|pw|dom1|u|p");
    // 4294967291 is 4294967296 - 5, the unsigned form of -5. The interval keeps that value, while
    // auto is signed and stays -1.
    QTest::newRow("interval written unsigned")
        << QByteArray("h\ne\nmyprov -1 4294967291 s p dv1\nu p\n")
        << QByteArray("h|e|myprov|-1|4294967291|s|p|dom1|u|p");
    QTest::newRow("two keys of one value give the later key")
        << QByteArray("h\ne\ntwokeys 1 1 s p same\nu p\n")
        << QByteArray("h|e|twokeys|1|1|s|p|second|u|p");
    QTest::newRow("lower-case header is recognised")
        << QByteArray("h\ne\nlower 1 1 s p lv\nu p\n") << QByteArray("h|e|lower|1|1|s|p|lk|u|p");
    QTest::newRow("padded header is not")
        << QByteArray("h\ne\npadded 1 1 s p pv\nu p\n") << QByteArray("h|e|padded|1|1|s|p||u|p");
    QTest::newRow("key lines after a later section count")
        << QByteArray("h\ne\nlater 1 1 s p bv\nu p\n") << QByteArray("h|e|later|1|1|s|p|b|u|p");
    QTest::newRow("profile with CR LF lines")
        << QByteArray("h\ne\ncrlf 1 1 s p cv\nu p\n") << QByteArray("h|e|crlf|1|1|s|p|ck|u|p");
    // No profile named "gone" is written, so dv1 cannot be turned into a key. The provider name
    // itself is kept.
    QTest::newRow("deleted profile leaves the domain empty")
        << QByteArray("h\ne\ngone 1 1 s p dv1\nu p\n") << QByteArray("h|e|gone|1|1|s|p||u|p");
    // The end of the file does not discard a record already begun: what was read is kept and the
    // other fields stay 0 or empty.
    QTest::newRow("record cut after its second line")
        << QByteArray(Record("first") + "cut\nmail@x\n")
        << QByteArray(
               "first|me@example.jp|myprov|1|28|host|setpw|dom1|user|pass\n"
               "cut|mail@x||0|0|||||");
    QTest::newRow("line of 1023 bytes is read whole")
        << QByteArray(QByteArray(1023, 'n') + "\nme@x\nmyprov 1 28 host pw dv1\nu p\n")
        << QByteArray(QByteArray(1023, 'n') + "|me@x|myprov|1|28|host|pw|dom1|u|p");
    // The 7 bytes beyond 1023 must be dropped up to the line's end. Taken as a line of their own
    // they would become the email and push every later field one line down.
    QTest::newRow("longer line keeps 1023 bytes and its rest is not a line")
        << QByteArray(QByteArray(1030, 'n') + "\nme@x\nmyprov 1 28 host pw dv1\nu p\n")
        << QByteArray(QByteArray(1023, 'n') + "|me@x|myprov|1|28|host|pw|dom1|u|p");
    // The cut falls just before the last "n", so that byte and the CR LF after it are both left
    // over, and neither may turn into an extra line.
    QTest::newRow("longer line ending in CR LF")
        << QByteArray(QByteArray(1024, 'n') + "\r\nme@x\r\nmyprov 1 28 host pw dv1\r\nu p\r\n")
        << QByteArray(QByteArray(1023, 'n') + "|me@x|myprov|1|28|host|pw|dom1|u|p");
}

void TableIoTest::load() {
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, expected);
    TolvaFolder folder;
    WriteQuirkyProfiles(folder);
    folder.Write("ddns.tbl", table);
    CtolvaDoc doc;
    doc.LoadTable();
    QCOMPARE(Entries(doc), expected);
    // Cut records, unknown values and missing profiles are accepted without a word to the user.
    QVERIFY(tolva::MessageBoxHook::Shown().empty());
}

// "domain" is the key the document holds, and "line3" the line expected in the file, where the key
// has been replaced by the profile's value.
void TableIoTest::save_data() {
    QTest::addColumn<QByteArray>("provider");
    QTest::addColumn<QByteArray>("domain");
    QTest::addColumn<quint32>("interval");
    QTest::addColumn<QByteArray>("line3");

    QTest::newRow("key to value") << QByteArray("myprov") << QByteArray("dom2") << 28u
                                  << QByteArray("myprov 1 28 host pw dv2");
    QTest::newRow("key listed twice writes both values")
        << QByteArray("twice") << QByteArray("k") << 1u << QByteArray("twice 1 1 host pw v1v2");
    QTest::newRow("only lines after the header count")
        << QByteArray("before") << QByteArray("k") << 1u << QByteArray("before 1 1 host pw right");
    // With no value found the blank before it is still written. The line then has five words,
    // which the reader takes as an entry with an empty domain.
    QTest::newRow("deleted profile ends line 3 in a blank")
        << QByteArray("gone") << QByteArray("dom1") << 1u << QByteArray("gone 1 1 host pw ");
    QTest::newRow("unknown key ends line 3 in a blank")
        << QByteArray("myprov") << QByteArray("nope") << 1u << QByteArray("myprov 1 1 host pw ");
    // The cast wraps -5 to 4294967291, the same number the load rows read back.
    QTest::newRow("interval of -5 is written unsigned")
        << QByteArray("myprov") << QByteArray("dom1") << static_cast<quint32>(-5)
        << QByteArray("myprov 1 4294967291 host pw dv1");
}

void TableIoTest::save() {
    QFETCH(QByteArray, provider);
    QFETCH(QByteArray, domain);
    QFETCH(quint32, interval);
    QFETCH(QByteArray, line3);
    TolvaFolder folder;
    WriteQuirkyProfiles(folder);
    CtolvaDoc doc;
    // Filled by position: name, provider, user id, password, auto, interval, subdomain, set
    // password, domain and email. That is not the order of the file, and most of these are byte
    // arrays, so two swapped values would still compile.
    CDomainEntry entry{"my pc", provider, "user", "pass", 1, interval,
                       "host",  "pw",     domain, "m@x",  {}};
    doc.m_pEntry[0] = std::make_unique<CDomainEntry>(entry);
    // The count is kept apart from the slots, so whoever fills a slot by hand must set it too.
    doc.m_nCount = 1;
    QVERIFY(doc.SaveTable());
    QCOMPARE(folder.Read("ddns.tbl"), "my pc\nm@x\n" + line3 + "\nuser pass\n");
}

void TableIoTest::roundTripChangesNothing() {
    TolvaFolder folder;
    WriteQuirkyProfiles(folder);
    // Each record tries a different way to lose something. "three" has an empty email, no profile,
    // no domain and empty credentials, so its blank line must count as the email and not as a gap
    // between records. "four" is read with the key "second", which must lead back to the value
    // "same".
    const QByteArray table = Record("one") + Record("two words", "myprov", "dv2") +
                             "three\n\ngone 0 7 s p \n \n" + Record("four", "twokeys", "same");
    folder.Write("ddns.tbl", table);
    CtolvaDoc doc;
    doc.LoadTable();
    QCOMPARE(doc.m_nCount, 4);
    QVERIFY(doc.SaveTable());
    QCOMPARE(folder.Read("ddns.tbl"), table);
}

// An entry that the checks let through at every limit is written by the writer and read back by
// the reader field for field, and no line it writes is longer than a line the reader takes whole.
void TableIoTest::entryAtEveryLimitReadsBackWhole() {
    TolvaFolder folder;
    const tolva::EntryLimits limits = tolva::LimitsForWorkingFolder();
    // The service's path limit covers the working folder as well, so the longest provider and name
    // depend on where the test runs.
    const qsizetype base = limits.baseFolder.size();
    const QByteArray provider(tolva::kServicePathBytes - base - 8, 'p');  // "tbl/" and ".ini"
    const QByteArray value(tolva::kWordBytes, 'v');
    folder.Write("tbl/" + provider + ".ini", "[DOMAINLIST]\nlong.example.jp=" + value + "\n");
    const QByteArray threeBytes = QString(QChar(0x3042)).toUtf8();
    // The name is bound by two limits, its own and the room the path limit leaves beside the
    // folder; the smaller one applies.
    const qsizetype nameBytes = std::min(tolva::kNameBytes, tolva::kServicePathBytes - base - 4);
    CDomainEntry entry;
    // Whole three-byte characters, filled up with "n" to the exact byte count: 100 bytes would be
    // 33 characters and one "n". Limits count bytes, so this also shows that no character is split
    // on the way.
    entry.szName = threeBytes.repeated(nameBytes / 3) + QByteArray(nameBytes % 3, 'n');
    entry.szEmail = QByteArray(tolva::kWordBytes, 'm');
    entry.szProvider = provider;
    // The lowest int, written as a subtraction because 2147483648 does not fit an int. With its
    // sign it is also the longest text auto can have, as 4294967295 is for the interval.
    entry.nAuto = -2147483647 - 1;
    entry.nInterval = 4294967295u;
    entry.szSubdomain = QByteArray(tolva::kWordBytes, 's');
    // This reaches the limit only if kWordBytes leaves 1 when divided by 3; the size check below
    // fails should the limit change.
    entry.szSetPassword = threeBytes.repeated(tolva::kWordBytes / 3) + "x";
    entry.szDomain = "long.example.jp";
    // User id, one blank and password share a line: (kCredentialBytes - 1 - 94) + 1 + 94 fills it
    // to exactly kCredentialBytes.
    entry.szUserId = QByteArray(tolva::kCredentialBytes - 1 - 94, 'u');
    entry.szPassword = QByteArray(94, 'w');
    QCOMPARE(entry.szName.size(), nameBytes);
    QCOMPARE(entry.szSetPassword.size(), tolva::kWordBytes);
    // CheckEntry returns a refusal or nothing, so the negation means accepted. It gets the
    // looked-up value because that, and not the key, is what the table will hold.
    QVERIFY(!tolva::CheckEntry(entry, tolva::LookupDomainValue(provider, entry.szDomain), limits));

    CtolvaDoc doc;
    doc.m_pEntry[0] = std::make_unique<CDomainEntry>(entry);
    // A second record follows the longest one, so that any bytes spilling over from an overlong
    // line would show up in its fields.
    doc.m_pEntry[1] = std::make_unique<CDomainEntry>(entry);
    doc.m_pEntry[1]->szName = "next";
    doc.m_nCount = 2;
    QVERIFY(doc.SaveTable());
    const QByteArray table = folder.Read("ddns.tbl");
    QVERIFY(table.contains(" " + value + "\n"));
    for (const QByteArray& line : table.split('\n')) {
        QVERIFY(line.size() <= tolva::kLineBytes);
    }
    CtolvaDoc reread;
    reread.LoadTable();
    QCOMPARE(reread.m_nCount, 2);
    QCOMPARE(Describe(*reread.m_pEntry[0]), Describe(entry));
    QCOMPARE(reread.m_pEntry[1]->szName, QByteArray("next"));
    // The names differ, so they are cut off with the "|" after them: 5 characters for "next|", and
    // the long name's size plus 1 for the other.
    QCOMPARE(Describe(*reread.m_pEntry[1]).mid(5), Describe(entry).mid(entry.szName.size() + 1));
}

void TableIoTest::recordsBeyondCapacityAreKept() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    const QByteArray table = ManyRecords(600);
    folder.Write("ddns.tbl", table);
    CtolvaDoc doc;
    doc.LoadTable();
    QCOMPARE(doc.m_nCount, MAX_ENTRIES);
    // The last slot holds the 512th record, so the first 512 are kept in file order; the other 88
    // of the 600 are not shown.
    QCOMPARE(doc.m_pEntry[511]->szName, QByteArray("entry512"));
    const auto& shown = tolva::MessageBoxHook::Shown();
    QCOMPARE(shown.size(), 1u);
    // The user is told the limit, that the rest stays and is still sent, and what to do.
    QCOMPARE(shown[0].text,
             QString::fromUtf8(
                 "ddns.tbl には 512 件を超える登録があります。\n"
                 "Tolva が表示して編集できるのは、初めの 512 件だけです。\n"
                 "残りの登録も ddns.tbl に残り、サービスが処理します。保存しても消えません。\n"
                 "残りを編集するには、使わない登録を削除してから Tolva を開き直して下さい。"));
    QCOMPARE(shown[0].icon, QMessageBox::Warning);
    QCOMPARE(shown[0].caption, QStringLiteral("Dynamic dns"));
    QCOMPARE(shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // Changing an entry rewrites the first 512 and leaves the rest as it was, after them.
    doc.m_pEntry[0]->szEmail = "changed@x";
    QVERIFY(doc.SaveTable());
    QByteArray expected = table;
    // The newline in the search text keeps "entry10" and its like from matching, so just the first
    // record changes in the expected table.
    expected.replace(QByteArray("entry1\nme@example.jp"), QByteArray("entry1\nchanged@x"));
    QCOMPARE(folder.Read("ddns.tbl"), expected);
}

void TableIoTest::saveIsAtomicAndPrivate() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", Record("old"));
    // Others may read the old table, so the 0600 expected below cannot simply have been taken over
    // from it.
    QFile::setPermissions(folder.Path("ddns.tbl"), QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ReadOther);
    // With no umask a new file gets exactly the mode its creator asks for, so the tight mode must
    // come from the save itself.
    const mode_t previous = ::umask(0);
    CtolvaDoc doc;
    doc.LoadTable();
    // The result is kept and checked later because QVERIFY leaves the function when it fails, and
    // the process would then go on with a umask of 0.
    const bool saved = doc.SaveTable();
    ::umask(previous);
    QVERIFY(saved);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder.Path("ddns.tbl")).constData(), &info), 0);
    // The mask removes the file type from st_mode and keeps the permission bits with setuid,
    // setgid and sticky.
    QCOMPARE(info.st_mode & 07777, static_cast<mode_t>(0600));
    // No temporary file may stay behind after the save.
    QCOMPARE(QDir(folder.Path()).entryList(QDir::Files), QStringList{"ddns.tbl"});
}

void TableIoTest::failedSaveLosesNothing() {
    TolvaFolder folder;
    // A folder with something in it stands where the table should go, so the save must fail, and
    // "keep" shows whether its contents were touched.
    QDir().mkpath(folder.Path("ddns.tbl/keep"));
    CtolvaDoc doc;
    doc.m_pEntry[0] = std::make_unique<CDomainEntry>();
    doc.m_pEntry[0]->szName = "n";
    doc.m_nCount = 1;
    QVERIFY(!doc.SaveTable());
    QVERIFY(folder.Exists("ddns.tbl/keep"));
    QCOMPARE(QDir(folder.Path()).entryList(QDir::Files), QStringList{});
    QCOMPARE(doc.m_nCount, 1);
}

// A table the user may read but not write is left as it is by a save, even in a folder where
// the user may create files: the save fails as opening the table for writing would.
void TableIoTest::tableThatMayNotBeWrittenStaysAsItWas() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    const QByteArray table = Record("one") + Record("two");
    folder.Write("ddns.tbl", table);
    QFile::setPermissions(folder.Path("ddns.tbl"),
                          QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Anyone may create files in the folder, so a refused save can only be due to the mode of the
    // table.
    QVERIFY(::chmod(QFile::encodeName(folder.Path()).constData(), 0777) == 0);
    // Dropping root with setuid cannot be taken back, so a child does it and the test process
    // keeps its rights. The child leaves with _exit, which runs no destructors or exit handlers on
    // its copy of the parent's state.
    const pid_t child = ::fork();
    if (child == 0) {
        // Root may write any file: the save runs as an ordinary user (nobody).
        if (::geteuid() == 0 && ::setuid(kNobody) != 0) {
            ::_exit(kChildSetupFailed);
        }
        CtolvaDoc doc;
        doc.LoadTable();
        // Both records must have been read first; otherwise the save could be refused for being
        // unreadable and the test would prove nothing about writing.
        if (doc.m_nCount != 2) {
            ::_exit(1);
        }
        doc.m_pEntry[0]->szEmail = "changed@x";
        ::_exit(doc.SaveTable() ? 1 : 0);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to compare.
    QVERIFY(WIFEXITED(status));
    // 0 means the save was refused, 1 that the table was not read or the save went through, and 90
    // that the user could not be changed.
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(folder.Read("ddns.tbl"), table);
    QCOMPARE(QDir(folder.Path()).entryList(QDir::Files), QStringList{"ddns.tbl"});
}

// Root saving a table that belongs to a user gives the new table the user's owner and group,
// with the old permission bits for them; others never get access to the passwords.
void TableIoTest::ownerGroupAndModeOfTheReplacedTableAreKept_data() {
    // "mode" is the old table's permission bits and "kept" those expected on the new one: of 0644
    // the last 4 is dropped, giving 0640.
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("kept");
    QTest::newRow("owner only") << 0600u << 0600u;
    QTest::newRow("shared with the group") << 0640u << 0640u;
    QTest::newRow("group may write") << 0660u << 0660u;
    QTest::newRow("others lose their access") << 0644u << 0640u;
}

void TableIoTest::ownerGroupAndModeOfTheReplacedTableAreKept() {
    QFETCH(uint, mode);
    QFETCH(uint, kept);
    if (::geteuid() != 0) {
        QSKIP("only root can give a table to another user");
    }
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", Record("one"));
    const QByteArray path = QFile::encodeName(folder.Path("ddns.tbl"));
    // The same number serves as user and group. Both differ from root's, which a file newly made
    // by this process would otherwise have.
    QCOMPARE(::chown(path.constData(), kNobody, kNobody), 0);
    QCOMPARE(::chmod(path.constData(), mode), 0);
    CtolvaDoc doc;
    doc.LoadTable();
    doc.m_pEntry[0]->szEmail = "changed@x";
    QVERIFY(doc.SaveTable());
    struct stat info {};
    QCOMPARE(::stat(path.constData(), &info), 0);
    QCOMPARE(info.st_uid, kNobody);
    QCOMPARE(info.st_gid, static_cast<gid_t>(kNobody));
    QCOMPARE(info.st_mode & 07777, static_cast<mode_t>(kept));
    // Without this, a table left untouched would pass the owner and mode checks just as well.
    QVERIFY(folder.Read("ddns.tbl").contains("changed@x"));
    QCOMPARE(QDir(folder.Path()).entryList(QDir::Files), QStringList{"ddns.tbl"});
}

// A user who may write a table that belongs to someone else (through its group) cannot give a
// new file to that owner: the table is not replaced, and stays as it was.
void TableIoTest::tableWhoseOwnerCannotBeKeptStaysAsItWas() {
    if (::geteuid() != 0) {
        QSKIP("needs root to set up a table owned by another user");
    }
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    const QByteArray table = Record("one");
    folder.Write("ddns.tbl", table);
    const QByteArray path = QFile::encodeName(folder.Path("ddns.tbl"));
    // Root owns the table and the child's group may write it, so opening it for writing would
    // succeed and the refusal must come from the owner that cannot be kept.
    QCOMPARE(::chown(path.constData(), 0, kNobody), 0);
    QCOMPARE(::chmod(path.constData(), 0660), 0);
    QVERIFY(::chmod(QFile::encodeName(folder.Path()).constData(), 0777) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(kChildSetupFailed);
        }
        CtolvaDoc doc;
        doc.LoadTable();
        if (doc.m_nCount != 1) {
            ::_exit(1);
        }
        doc.m_pEntry[0]->szEmail = "changed@x";
        // The reason counts as well as the refusal: EPERM is what an ordinary user gets for giving
        // a file away. Any other outcome exits with 2, apart from the 1 for a table that was not
        // read.
        int error = 0;
        ::_exit(!doc.SaveTable(&error) && error == EPERM ? 0 : 2);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(folder.Read("ddns.tbl"), table);
    QCOMPARE(QDir(folder.Path()).entryList(QDir::Files), QStringList{"ddns.tbl"});
}

void TableIoTest::tableThatIsAFolderIsReportedAndNotSavedOver() {
    TolvaFolder folder;
    QDir().mkpath(folder.Path("ddns.tbl/keep"));
    CtolvaDoc doc;
    doc.LoadTable();
    QVERIFY(doc.TableUnreadable());
    QCOMPARE(doc.m_nCount, 0);
    const auto& shown = tolva::MessageBoxHook::Shown();
    QCOMPARE(shown.size(), 1u);
    // The message gives the cause in its second line and ends with the table's absolute path.
    QCOMPARE(shown[0].text, QString::fromUtf8("ddns.tbl が読み込めませんでした。\n"
                                              "同じ名前のフォルダーがあります。\n"
                                              "内容を失わないよう、一覧は変更できません。\n(%1)")
                                .arg(QDir(folder.Path()).absoluteFilePath("ddns.tbl")));
    QCOMPARE(shown[0].icon, QMessageBox::Warning);
    QCOMPARE(shown[0].caption, QStringLiteral("Tolva"));
    // The failed load is remembered by the document, and a save after it is refused.
    QVERIFY(!doc.SaveTable());
    QVERIFY(folder.Exists("ddns.tbl/keep"));
}

// A table the user may not read would show as an empty list, and the next save would replace
// every record with the user's one new entry: it is reported and never written over.
void TableIoTest::tableTheUserMayNotReadIsReportedAndNotSavedOver() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    const QByteArray table = Record("one") + Record("two");
    folder.Write("ddns.tbl", table);
    QFile::setPermissions(folder.Path("ddns.tbl"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(::chmod(QFile::encodeName(folder.Path()).constData(), 0777) == 0);
    // The child must lack read access either way. Root's child becomes nobody, whom the mode 0600
    // shuts out; without root the child stays the file's owner, so the file loses all its
    // permission bits instead.
    const bool root = ::geteuid() == 0;
    if (!root) {
        QFile::setPermissions(folder.Path("ddns.tbl"), QFileDevice::Permissions());
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && ::setuid(kNobody) != 0) {
            ::_exit(kChildSetupFailed);
        }
        CtolvaDoc doc;
        doc.LoadTable();
        const auto& shown = tolva::MessageBoxHook::Shown();
        // All of it must hold at once: the failure is recorded, no entry is shown, and one message
        // names the missing permission as the cause.
        if (!doc.TableUnreadable() || doc.m_nCount != 0 || shown.size() != 1 ||
            !shown[0].text.contains(QString::fromUtf8("\n読み込む権限がありません。\n"))) {
            ::_exit(1);
        }
        // Adds one entry as a user would to a list that looks empty; a save that went through
        // would leave just this record, and the child would exit with 2.
        doc.m_pEntry[0] = std::make_unique<CDomainEntry>();
        doc.m_pEntry[0]->szName = "new";
        doc.m_nCount = 1;
        ::_exit(doc.SaveTable() ? 2 : 0);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // Gives the owner its access back, as the parent could not read the table for the comparison
    // without it.
    QFile::setPermissions(folder.Path("ddns.tbl"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(folder.Read("ddns.tbl"), table);
}

void TableIoTest::missingTableGivesEmptyList() {
    TolvaFolder folder;
    CtolvaDoc doc;
    doc.LoadTable();
    QCOMPARE(doc.m_nCount, 0);
    // A missing table is not an unreadable one: there is nothing to lose, so no message is shown
    // and the list is not locked.
    QVERIFY(!doc.TableUnreadable());
    QVERIFY(tolva::MessageBoxHook::Shown().empty());
}

QTEST_MAIN(TableIoTest)
#include "tst_table_io.moc"
