// The interval rule and the checks that keep every entry value readable from the table.
#include <QtTest>

#include "configurator/domains_core/entry_rules.h"

using tolva::EntryField;

Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(tolva::EntryLimits)

namespace {

// A base folder as an installation has it: the cache path leaves 239 bytes for a name, the
// profile path 235 for a provider.
const tolva::EntryLimits kInstalled{"/opt/tamsel/", tolva::kLineBytes};

QByteArray Japanese(int characters) {
    return QString(characters, QChar(0x3042)).toUtf8();  // three bytes each
}

// An entry every check accepts.
CDomainEntry GoodEntry() {
    CDomainEntry entry;
    entry.szName = "my home pc";
    entry.szProvider = "myprov";
    entry.szUserId = "user";
    entry.szPassword = "pass";
    entry.nAuto = 1;
    entry.nInterval = 28;
    entry.szSubdomain = "host";
    entry.szSetPassword = "setpw";
    entry.szDomain = "dom1";
    entry.szEmail = "me@example.jp";
    return entry;
}

}  // namespace

class EntryRulesTest : public QObject {
    Q_OBJECT

  private slots:
    void interval_data();
    void interval();
    void refusals_data();
    void refusals();
    void accepted_data();
    void accepted();
};

void EntryRulesTest::interval_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "28" << true << 28;
    QTest::newRow("blanks and tabs around") << " \t 7\t " << true << 7;
    QTest::newRow("minus") << "-5" << true << -5;
    QTest::newRow("plus") << "+3" << true << 3;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    QTest::newRow("smallest") << "-2147483648" << true << -2147483647 - 1;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "  " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing letters") << "12x" << false << 0;
    QTest::newRow("blank inside") << "1 2" << false << 0;
    QTest::newRow("blank after sign") << "- 5" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("full-width digits") << QString::fromUtf8("２８") << false << 0;
    QTest::newRow("line feed after") << "5\n" << false << 0;
}

void EntryRulesTest::interval() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const auto parsed = tolva::ParseInterval(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(*parsed, value);
    }
}

void EntryRulesTest::refusals_data() {
    QTest::addColumn<CDomainEntry>("entry");
    QTest::addColumn<std::optional<QByteArray>>("domainValue");
    QTest::addColumn<EntryField>("field");
    QTest::addColumn<QString>("message");
    QTest::addColumn<tolva::EntryLimits>("limits");

    const std::optional<QByteArray> dv1("dv1");
    auto with = [](auto change) {
        CDomainEntry entry = GoodEntry();
        change(entry);
        return entry;
    };
    QTest::newRow("empty name") << with([](CDomainEntry& e) { e.szName = ""; }) << dv1
                                << EntryField::Name
                                << QString::fromUtf8("「表示名」を入力して下さい。") << kInstalled;
    QTest::newRow("name beginning with a blank")
        << with([](CDomainEntry& e) { e.szName = " pc"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」の先頭に空白や「'」は使えません。") << kInstalled;
    QTest::newRow("name beginning with an apostrophe")
        << with([](CDomainEntry& e) { e.szName = "'pc"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」の先頭に空白や「'」は使えません。") << kInstalled;
    const QString notFileName = QString::fromUtf8(
        "「表示名」はファイル名に使えない名前です。「/」を含む名前、「.」、「..」は使えません。");
    QTest::newRow("name with a slash") << with([](CDomainEntry& e) { e.szName = "a/b"; }) << dv1
                                       << EntryField::Name << notFileName << kInstalled;
    QTest::newRow("name dot") << with([](CDomainEntry& e) { e.szName = "."; }) << dv1
                              << EntryField::Name << notFileName << kInstalled;
    QTest::newRow("name dot dot") << with([](CDomainEntry& e) { e.szName = ".."; }) << dv1
                                  << EntryField::Name << notFileName << kInstalled;
    QTest::newRow("name of the top item")
        << with([](CDomainEntry& e) { e.szName = "Dynamic DNS Lists"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」に「Dynamic DNS Lists」は使えません。") << kInstalled;
    const QByteArray withNul("a\0b", 3);
    QTest::newRow("name with a zero byte")
        << with([&](CDomainEntry& e) { e.szName = withNul; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」に使えない文字（NUL）が含まれています。") << kInstalled;
    QTest::newRow("subdomain with a zero byte")
        << with([&](CDomainEntry& e) { e.szSubdomain = withNul; }) << dv1 << EntryField::Subdomain
        << QString::fromUtf8("「サブドメイン名（ＩＤ）」に使えない文字（NUL）が含まれています。")
        << kInstalled;
    QTest::newRow("password with a zero byte")
        << with([&](CDomainEntry& e) { e.szPassword = withNul; }) << dv1 << EntryField::Password
        << QString::fromUtf8("「認証用パスワード」に使えない文字（NUL）が含まれています。")
        << kInstalled;
    QTest::newRow("name with a line feed")
        << with([](CDomainEntry& e) { e.szName = "a\nb"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」に改行は使えません。") << kInstalled;
    // The service splits words at blanks, tabs and line ends alone: a control character would
    // make it read the table otherwise than Tolva does, so none is taken.
    const auto noControl = [](const char* label) {
        return QString::fromUtf8("「%1」に制御文字は使えません。").arg(QString::fromUtf8(label));
    };
    QTest::newRow("name with a vertical tab")
        << with([](CDomainEntry& e) { e.szName = "my\vhome"; }) << dv1 << EntryField::Name
        << noControl("表示名") << kInstalled;
    QTest::newRow("name with an escape sequence")
        << with([](CDomainEntry& e) { e.szName = "home\x1b[31m"; }) << dv1 << EntryField::Name
        << noControl("表示名") << kInstalled;
    QTest::newRow("e-mail with an escape")
        << with([](CDomainEntry& e) { e.szEmail = "me\x1b@example.jp"; }) << dv1
        << EntryField::Email << noControl("連絡アドレス(email)") << kInstalled;
    QTest::newRow("password with a delete")
        << with([](CDomainEntry& e) { e.szPassword = "pa\x7fss"; }) << dv1 << EntryField::Password
        << noControl("認証用パスワード") << kInstalled;
    QTest::newRow("subdomain with a bell")
        << with([](CDomainEntry& e) { e.szSubdomain = "ho\ast"; }) << dv1 << EntryField::Subdomain
        << noControl("サブドメイン名（ＩＤ）") << kInstalled;
    QTest::newRow("domain value with a form feed from the profile")
        << GoodEntry() << std::optional<QByteArray>("dv\f1") << EntryField::Domain
        << QString::fromUtf8(
               "「ドメイン名」の「dom1」は、tbl/myprov.ini に書かれた値に制御文字があるため"
               "使えません。\n別のドメインを選んで下さい。")
        << kInstalled;
    QTest::newRow("empty provider")
        << with([](CDomainEntry& e) { e.szProvider = ""; }) << dv1 << EntryField::Provider
        << QString::fromUtf8("「DDNS名」を入力して下さい。") << kInstalled;
    QTest::newRow("provider with a blank")
        << with([](CDomainEntry& e) { e.szProvider = "my prov"; }) << dv1 << EntryField::Provider
        << QString::fromUtf8("「DDNS名」に空白は使えません。") << kInstalled;
    QTest::newRow("e-mail with a tab")
        << with([](CDomainEntry& e) { e.szEmail = "a\tb"; }) << dv1 << EntryField::Email
        << QString::fromUtf8("「連絡アドレス(email)」に空白は使えません。") << kInstalled;
    QTest::newRow("empty user ID before a password")
        << with([](CDomainEntry& e) { e.szUserId = ""; }) << dv1 << EntryField::UserId
        << QString::fromUtf8("「認証用ＩＤ」を入力して下さい。") << kInstalled;
    QTest::newRow("empty subdomain before a settings password")
        << with([](CDomainEntry& e) { e.szSubdomain = ""; }) << dv1 << EntryField::Subdomain
        << QString::fromUtf8("「サブドメイン名（ＩＤ）」を入力して下さい。") << kInstalled;
    QTest::newRow("empty settings password before a domain value")
        << with([](CDomainEntry& e) { e.szSetPassword = ""; }) << dv1 << EntryField::SetPassword
        << QString::fromUtf8("「設定用パスワード」を入力して下さい。") << kInstalled;
    QTest::newRow("domain not listed by the profile")
        << with([](CDomainEntry& e) { e.szDomain = "typo"; }) << std::optional<QByteArray>()
        << EntryField::Domain
        << QString::fromUtf8("「ドメイン名」は「DDNS名」のドメイン一覧にありません。")
        << kInstalled;

    // Over the service's limits: the message says how many characters must go from the end.
    auto tooLong = [](const char* label, int remove) {
        return QString::fromUtf8("「%1」が長すぎます。\n末尾からあと%2文字減らして下さい。")
            .arg(QString::fromUtf8(label))
            .arg(remove);
    };
    QTest::newRow("name one byte over its cache path")
        << with([](CDomainEntry& e) { e.szName = QByteArray(240, 'n'); }) << dv1 << EntryField::Name
        << tooLong("表示名", 1) << kInstalled;
    QTest::newRow("Japanese name: one three-byte character goes for one byte over")
        << with([](CDomainEntry& e) { e.szName = Japanese(80); }) << dv1 << EntryField::Name
        << tooLong("表示名", 1) << kInstalled;
    QTest::newRow("Japanese name: three characters go for seven bytes over")
        << with([](CDomainEntry& e) { e.szName = QByteArray(225, 'n') + Japanese(7); }) << dv1
        << EntryField::Name << tooLong("表示名", 3) << kInstalled;
    QTest::newRow("name over 254 bytes even in the current folder")
        << with([](CDomainEntry& e) { e.szName = QByteArray(252, 'n'); }) << dv1 << EntryField::Name
        << tooLong("表示名", 1) << tolva::EntryLimits{};
    QTest::newRow("provider one byte over its profile path")
        << with([](CDomainEntry& e) { e.szProvider = QByteArray(236, 'p'); }) << dv1
        << EntryField::Provider << tooLong("DDNS名", 1) << kInstalled;
    QTest::newRow("e-mail of 130 bytes")
        << with([](CDomainEntry& e) { e.szEmail = QByteArray(130, 'm'); }) << dv1
        << EntryField::Email << tooLong("連絡アドレス(email)", 3) << kInstalled;
    QTest::newRow("subdomain of 128 bytes")
        << with([](CDomainEntry& e) { e.szSubdomain = QByteArray(128, 's'); }) << dv1
        << EntryField::Subdomain << tooLong("サブドメイン名（ＩＤ）", 1) << kInstalled;
    QTest::newRow("settings password of 43 Japanese characters")
        << with([](CDomainEntry& e) { e.szSetPassword = Japanese(43); }) << dv1
        << EntryField::SetPassword << tooLong("設定用パスワード", 1) << kInstalled;
    QTest::newRow("domain key of 256 bytes")
        << with([](CDomainEntry& e) { e.szDomain = QByteArray(256, 'd'); }) << dv1
        << EntryField::Domain << tooLong("ドメイン名", 1) << kInstalled;
    QTest::newRow("user ID and password of 190 bytes with their colon")
        << with([](CDomainEntry& e) {
               e.szUserId = QByteArray(100, 'u');
               e.szPassword = QByteArray(89, 'p');
           })
        << dv1 << EntryField::Password
        << QString::fromUtf8(
               "「認証用ＩＤ」と「認証用パスワード」が合わせて長すぎます。\n"
               "合わせてあと1文字減らして下さい。")
        << kInstalled;
    QTest::newRow("domain value of 128 bytes from the profile")
        << GoodEntry() << std::optional<QByteArray>(QByteArray(128, 'v')) << EntryField::Domain
        << QString::fromUtf8(
               "「ドメイン名」の「dom1」は、tbl/myprov.ini に書かれた値が長すぎるため使えません。\n"
               "その値を末尾からあと1文字減らすか、別のドメインを選んで下さい。")
        << kInstalled;
    QTest::newRow("line over the reader's limit names its longest field")
        << GoodEntry() << dv1 << EntryField::Provider << tooLong("DDNS名", 6)
        << tolva::EntryLimits{"/", 20};
}

void EntryRulesTest::refusals() {
    QFETCH(CDomainEntry, entry);
    QFETCH(std::optional<QByteArray>, domainValue);
    QFETCH(EntryField, field);
    QFETCH(QString, message);
    QFETCH(tolva::EntryLimits, limits);
    const auto refusal = tolva::CheckEntry(entry, domainValue, limits);
    QVERIFY(refusal.has_value());
    QCOMPARE(refusal->field, field);
    QCOMPARE(refusal->message, message);
}

void EntryRulesTest::accepted_data() {
    QTest::addColumn<CDomainEntry>("entry");
    QTest::addColumn<std::optional<QByteArray>>("domainValue");

    auto with = [](auto change) {
        CDomainEntry entry = GoodEntry();
        change(entry);
        return entry;
    };
    QTest::newRow("all filled") << GoodEntry() << std::optional<QByteArray>("dv1");
    QTest::newRow("no authentication") << with([](CDomainEntry& e) {
        e.szUserId = "";
        e.szPassword = "";
    }) << std::optional<QByteArray>("dv1");
    QTest::newRow("no e-mail") << with([](CDomainEntry& e) { e.szEmail = ""; })
                               << std::optional<QByteArray>("dv1");
    QTest::newRow("no domain, no settings password") << with([](CDomainEntry& e) {
        e.szDomain = "";
        e.szSetPassword = "";
    }) << std::optional<QByteArray>();
    QTest::newRow("name at its cache path limit, with inner blanks")
        << with([](CDomainEntry& e) { e.szName = "a b" + QByteArray(236, 'n'); })
        << std::optional<QByteArray>("dv1");
    QTest::newRow("every field at its limit") << with([](CDomainEntry& e) {
        e.szName = Japanese(79) + "nn";
        e.szProvider = QByteArray(235, 'p');
        e.szUserId = QByteArray(94, 'u');
        e.szPassword = QByteArray(94, 'p');
        e.szEmail = QByteArray(127, 'm');
        e.szSubdomain = QByteArray(127, 's');
        e.szDomain = QByteArray(255, 'd');
        e.szSetPassword = Japanese(42) + "x";
    }) << std::optional<QByteArray>(QByteArray(127, 'v'));
    QTest::newRow("name with a tab inside, which both readers take whole")
        << with([](CDomainEntry& e) { e.szName = "my\thome"; }) << std::optional<QByteArray>("dv1");
    QTest::newRow("Japanese name")
        << with([](CDomainEntry& e) { e.szName = QString::fromUtf8("自宅のパソコン").toUtf8(); })
        << std::optional<QByteArray>("dv1");
}

void EntryRulesTest::accepted() {
    QFETCH(CDomainEntry, entry);
    QFETCH(std::optional<QByteArray>, domainValue);
    QVERIFY(!tolva::CheckEntry(entry, domainValue, kInstalled).has_value());
}

QTEST_APPLESS_MAIN(EntryRulesTest)
#include "tst_entry_rules.moc"
