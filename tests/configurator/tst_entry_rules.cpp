// The interval rule and the checks that keep every entry value readable from the table.
#include <QtTest>

#include "configurator/domains/entry_rules.h"

using tolva::EntryField;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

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

    const std::optional<QByteArray> dv1("dv1");
    auto with = [](auto change) {
        CDomainEntry entry = GoodEntry();
        change(entry);
        return entry;
    };
    QTest::newRow("empty name") << with([](CDomainEntry& e) { e.szName = ""; }) << dv1
                                << EntryField::Name
                                << QString::fromUtf8("「表示名」を入力して下さい。");
    QTest::newRow("name beginning with a blank")
        << with([](CDomainEntry& e) { e.szName = " pc"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」の先頭に空白や「'」は使えません。");
    QTest::newRow("name beginning with an apostrophe")
        << with([](CDomainEntry& e) { e.szName = "'pc"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」の先頭に空白や「'」は使えません。");
    const QString notFileName = QString::fromUtf8(
        "「表示名」はファイル名に使えない名前です。「/」を含む名前、「.」、「..」は使えません。");
    QTest::newRow("name with a slash") << with([](CDomainEntry& e) { e.szName = "a/b"; }) << dv1
                                       << EntryField::Name << notFileName;
    QTest::newRow("name dot") << with([](CDomainEntry& e) { e.szName = "."; }) << dv1
                              << EntryField::Name << notFileName;
    QTest::newRow("name dot dot") << with([](CDomainEntry& e) { e.szName = ".."; }) << dv1
                                  << EntryField::Name << notFileName;
    QTest::newRow("name of the top item")
        << with([](CDomainEntry& e) { e.szName = "Dynamic DNS Lists"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」に「Dynamic DNS Lists」は使えません。");
    QTest::newRow("name with a line feed")
        << with([](CDomainEntry& e) { e.szName = "a\nb"; }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」に改行は使えません。");
    QTest::newRow("name of 256 bytes")
        << with([](CDomainEntry& e) { e.szName = QByteArray(256, 'n'); }) << dv1 << EntryField::Name
        << QString::fromUtf8("「表示名」は255バイト以内で入力して下さい。");
    QTest::newRow("password of 86 three-byte characters")
        << with([](CDomainEntry& e) { e.szPassword = QString(86, QChar(0x3042)).toUtf8(); }) << dv1
        << EntryField::Password
        << QString::fromUtf8("「認証用パスワード」は255バイト以内で入力して下さい。");
    QTest::newRow("empty provider")
        << with([](CDomainEntry& e) { e.szProvider = ""; }) << dv1 << EntryField::Provider
        << QString::fromUtf8("「DDNS名」を入力して下さい。");
    QTest::newRow("provider with a blank")
        << with([](CDomainEntry& e) { e.szProvider = "my prov"; }) << dv1 << EntryField::Provider
        << QString::fromUtf8("「DDNS名」に空白は使えません。");
    QTest::newRow("e-mail with a tab")
        << with([](CDomainEntry& e) { e.szEmail = "a\tb"; }) << dv1 << EntryField::Email
        << QString::fromUtf8("「連絡アドレス(email)」に空白は使えません。");
    QTest::newRow("empty user ID before a password")
        << with([](CDomainEntry& e) { e.szUserId = ""; }) << dv1 << EntryField::UserId
        << QString::fromUtf8("「認証用ＩＤ」を入力して下さい。");
    QTest::newRow("empty subdomain before a settings password")
        << with([](CDomainEntry& e) { e.szSubdomain = ""; }) << dv1 << EntryField::Subdomain
        << QString::fromUtf8("「サブドメイン名（ＩＤ）」を入力して下さい。");
    QTest::newRow("empty settings password before a domain value")
        << with([](CDomainEntry& e) { e.szSetPassword = ""; }) << dv1 << EntryField::SetPassword
        << QString::fromUtf8("「設定用パスワード」を入力して下さい。");
    QTest::newRow("domain not listed by the profile")
        << with([](CDomainEntry& e) { e.szDomain = "typo"; }) << std::optional<QByteArray>()
        << EntryField::Domain
        << QString::fromUtf8("「ドメイン名」は「DDNS名」のドメイン一覧にありません。");
}

void EntryRulesTest::refusals() {
    QFETCH(CDomainEntry, entry);
    QFETCH(std::optional<QByteArray>, domainValue);
    QFETCH(EntryField, field);
    QFETCH(QString, message);
    const auto refusal = tolva::CheckEntry(entry, domainValue);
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
    QTest::newRow("name of 255 bytes with inner blanks")
        << with([](CDomainEntry& e) { e.szName = "a b" + QByteArray(252, 'n'); })
        << std::optional<QByteArray>("dv1");
    QTest::newRow("Japanese name")
        << with([](CDomainEntry& e) { e.szName = QString::fromUtf8("自宅のパソコン").toUtf8(); })
        << std::optional<QByteArray>("dv1");
}

void EntryRulesTest::accepted() {
    QFETCH(CDomainEntry, entry);
    QFETCH(std::optional<QByteArray>, domainValue);
    QVERIFY(!tolva::CheckEntry(entry, domainValue).has_value());
}

QTEST_APPLESS_MAIN(EntryRulesTest)
#include "tst_entry_rules.moc"
