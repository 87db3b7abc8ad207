// The entry dialog guided by the chosen provider's profile: every profile shipped in tbl/ opens
// the fields it names in fields= and no other, the table gets a placeholder word where it needs
// one in a field the provider does not take, a provider whose domains are the user's own takes a
// typed host name, and the profile's guidance shows in the locale's language.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "configurator/domains/entry_dlg.h"
#include "configurator/domains_core/domain_list.h"
#include "configurator/domains_core/entry_rules.h"
#include "resources/message_box.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::EntryField;
using tolva::MessageBoxHook;
using tolva::test::Child;
using tolva::test::TolvaFolder;

namespace {

constexpr char kShippedFolder[] = TAMSEL_SOURCE_DIR "/tbl";

// The fields a profile may open or close, by the names fields= gives them, with the parameter
// key that would send each one (the Basic credential has none: it is sent whenever it is set).
const struct {
    const char* name;
    const char* control;
    EntryField field;
    const char* parameter;
} kOptionalFields[] = {
    {"userid", "IDC_USERID", EntryField::UserId, nullptr},
    {"password", "IDC_PASSWORD", EntryField::Password, nullptr},
    {"email", "IDC_EMAIL", EntryField::Email, "reqemail="},
    {"subdomain", "IDC_SUBDOMAIN", EntryField::Subdomain, "reqid="},
    {"domain", "IDC_DOMAIN", EntryField::Domain, "reqdom="},
    {"setpassword", "IDC_SETPASSWORD", EntryField::SetPassword, "reqpass="},
};

QWidget& Control(const QDialog& dlg, const char* name) {
    return Child<QWidget>(dlg, name);
}

// The values of a profile's key lines (before its domain list), read here on their own.
QList<QByteArray> KeyValues(const QByteArray& profile, const char* key) {
    QList<QByteArray> values;
    for (const QByteArray& line : profile.split('\n')) {
        if (line.compare("[DOMAINLIST]", Qt::CaseInsensitive) == 0) {
            break;
        }
        if (line.startsWith(key)) {
            values.append(line.mid(qstrlen(key)));
        }
    }
    return values;
}

QString Guide(const QDialog& dlg) {
    return Child<QPlainTextEdit>(dlg, "IDC_GUIDE").toPlainText();
}

// Sets the locale's language for one test and puts it back.
class LocaleScope {
  public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(previous_); }

  private:
    QLocale previous_;
};

void ShowActive(QDialog& dlg) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

QByteArray ShippedProfile(const QString& name) {
    QFile file(QStringLiteral("%1/%2.ini").arg(QLatin1String(kShippedFolder), name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class EntryGuideTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void shippedProfileOpensItsFields_data();
    void shippedProfileOpensItsFields();
    void placeholderWhereTheTableNeedsAWord();
    void profileWithoutFieldsKeyLeavesEveryFieldOpen();
    void typedOwnDomain_data();
    void typedOwnDomain();
    void guidanceInTheLocalesLanguage_data();
    void guidanceInTheLocalesLanguage();
};

void EntryGuideTest::cleanup() {
    QLocale::setDefault(QLocale::c());
}

void EntryGuideTest::shippedProfileOpensItsFields_data() {
    QTest::addColumn<QString>("provider");
    const QStringList files = QDir(QLatin1String(kShippedFolder)).entryList({"*.ini"}, QDir::Files);
    QVERIFY(files.size() >= 15);
    for (const QString& file : files) {
        const QString name = file.chopped(4);
        QTest::newRow(name.toUtf8().constData()) << name;
    }
}

// Each shipped profile opens the fields its fields= names (the ones its comments ask values
// for), names every field it sends a parameter for, and takes an entry filled in its open
// fields alone; the closed ones are left empty, or hold "-" where a later word follows.
void EntryGuideTest::shippedProfileOpensItsFields() {
    QFETCH(QString, provider);
    const QByteArray profile = ShippedProfile(provider);
    const QList<QByteArray> fieldsLines = KeyValues(profile, "fields=");
    QCOMPARE(fieldsLines.size(), 1);
    const QList<QByteArray> named = fieldsLines[0].split(',');
    const bool ownDomain = KeyValues(profile, "owndomain=") == QList<QByteArray>{"1"};
    TolvaFolder folder;
    folder.Write("tbl/" + provider + ".ini", profile);
    const auto listed = tolva::ReadDomainList(provider.toUtf8());
    QVERIFY(listed.has_value());
    for (const tolva::DomainLine& line : *listed) {
        QVERIFY2(!ownDomain || !line.key.contains("example."), line.key.constData());
    }

    const LocaleScope japanese{QLocale(QLocale::Japanese, QLocale::Japan)};
    CEntryDlg dlg;
    dlg.m_strProvider = provider;
    dlg.m_nInterval = 28;
    dlg.m_strName = "home";
    dlg.UpdateData(false);
    ShowActive(dlg);
    QVERIFY(named.contains("userid") == named.contains("password"));
    for (const auto& field : kOptionalFields) {
        const bool open = named.contains(field.name);
        QVERIFY2(Control(dlg, field.control).isEnabled() == open, field.name);
        if (field.parameter != nullptr && !KeyValues(profile, field.parameter).isEmpty()) {
            QVERIFY2(open, field.parameter);  // a closed field is never sent
        }
        if (open) {
            QVERIFY2(Guide(dlg).contains(tolva::FieldLabel(field.field)), field.name);
        }
        if (!open || field.field == EntryField::Domain) {
            continue;
        }
        Child<QLineEdit>(dlg, field.control)
            .setText(field.field == EntryField::Email ? QStringLiteral("me@example.jp")
                                                      : QStringLiteral("typed"));
    }
    if (named.contains("domain")) {
        const QString domain = ownDomain || listed->empty()
                                   ? QStringLiteral("my-own.example.jp")
                                   : QString::fromUtf8(listed->front().key);
        Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText(domain);
    }
    Child<QPushButton>(dlg, "IDOK").click();
    const auto& shown = MessageBoxHook::Shown();
    QVERIFY2(shown.empty(), shown.empty() ? "" : qPrintable(shown[0].text));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const CDomainEntry entry = dlg.GetEntry();
    const std::pair<const char*, const QByteArray*> values[] = {
        {"userid", &entry.szUserId}, {"password", &entry.szPassword},
        {"email", &entry.szEmail},   {"subdomain", &entry.szSubdomain},
        {"domain", &entry.szDomain}, {"setpassword", &entry.szSetPassword},
    };
    // A closed subdomain or settings password that a later word of the table line follows
    // holds the table's placeholder "-".
    const auto placeholder = [&named](std::string_view name) {
        return (name == "subdomain" &&
                (named.contains("setpassword") || named.contains("domain"))) ||
               (name == "setpassword" && named.contains("domain"));
    };
    for (const auto& [name, value] : values) {
        if (named.contains(name)) {
            QVERIFY2(!value->isEmpty(), name);
        } else {
            QVERIFY2(*value == (placeholder(name) ? QByteArray("-") : QByteArray()), name);
        }
    }
}

// A provider that takes the domain alone: the subdomain and the settings password, which stand
// before the domain value on the table line, get "-" while a domain is chosen, and nothing once
// it is gone.
void EntryGuideTest::placeholderWhereTheTableNeedsAWord() {
    TolvaFolder folder;
    folder.Write("tbl/zoned.ini",
                 "name=Zoned\nurl=http://example.jp/u\nreqdom=zone\nfields=domain,userid,password\n"
                 "[DOMAINLIST]\nzone.jp=zv\n");
    CEntryDlg dlg;
    dlg.m_strProvider = "zoned";
    dlg.m_strName = "home";
    dlg.m_strSubdomain = "old";
    dlg.m_strSetPassword = "old-secret";
    dlg.m_nInterval = 28;
    dlg.UpdateData(false);
    ShowActive(dlg);
    auto& subdomain = Child<QLineEdit>(dlg, "IDC_SUBDOMAIN");
    auto& setPassword = Child<QLineEdit>(dlg, "IDC_SETPASSWORD");
    QVERIFY(!subdomain.isEnabled() && !setPassword.isEnabled());
    QCOMPARE(subdomain.text(), QString());  // no domain yet: nothing needed, nothing kept
    QCOMPARE(setPassword.text(), QString());
    Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("zone.jp");
    QCOMPARE(subdomain.text(), QString("-"));
    QCOMPARE(setPassword.text(), QString("-"));
    QCOMPARE(setPassword.echoMode(), QLineEdit::Normal);  // shown as it is while closed
    Child<QPushButton>(dlg, "IDOK").click();
    QVERIFY(MessageBoxHook::Shown().empty());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.GetEntry().szSubdomain, QByteArray("-"));
    QCOMPARE(dlg.GetEntry().szSetPassword, QByteArray("-"));
    QVERIFY(!tolva::CheckEntry(dlg.GetEntry(), QByteArray("zv")));

    Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText(QString());
    QCOMPARE(subdomain.text(), QString());
    QCOMPARE(setPassword.text(), QString());
}

// A profile without fields= opens every field and changes no value, as before the key existed;
// the guidance area points at the profile's own lines.
void EntryGuideTest::profileWithoutFieldsKeyLeavesEveryFieldOpen() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    CEntryDlg dlg;
    dlg.m_strProvider = "myprov";
    dlg.m_strSetPassword = "kept";
    dlg.UpdateData(false);
    for (const auto& field : kOptionalFields) {
        QVERIFY2(Control(dlg, field.control).isEnabled(), field.name);
    }
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_SETPASSWORD").text(), QString("kept"));
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_SETPASSWORD").echoMode(), QLineEdit::Password);
    QCOMPARE(Guide(dlg),
             QString::fromUtf8("入力のしかたは tbl/myprov.ini の先頭の行に書かれています。"));
}

void EntryGuideTest::typedOwnDomain_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("refusal");  // empty: accepted
    const QString label63(63, 'a');
    const QString name253 = QStringList(4, QString(62, 'b')).join('.') + QString(".c");
    const QString chars =
        QString::fromUtf8("「ドメイン名」には英字・数字・「-」・「.」だけを使って下さい。");
    const QString empty =
        QString::fromUtf8("「ドメイン名」の「.」で区切られた部分は、どれも1文字以上にして下さい。");
    const QString hyphen =
        QString::fromUtf8("「ドメイン名」の「.」で区切られた部分の先頭と末尾に「-」は使えません。");
    QTest::newRow("own domain") << "my-home.example.net" << QString();
    QTest::newRow("digits and capitals") << "Home2.Example0.JP" << QString();
    QTest::newRow("label of 63") << label63 + ".jp" << QString();
    QTest::newRow("127 in all, the most the service reads") << name253.left(127) << QString();
    QTest::newRow("253 in all, a host name too long for the table")
        << name253
        << QString::fromUtf8("「ドメイン名」が長すぎます。\n末尾からあと126文字減らして下さい。");
    QTest::newRow("label of 64")
        << label63 + "a.jp"
        << QString::fromUtf8(
               "「ドメイン名」の「.」で区切られた部分は、どれも63文字までにして下さい。");
    QTest::newRow("254 in all") << name253 + "c"
                                << QString::fromUtf8("「ドメイン名」は253文字までにして下さい。");
    QTest::newRow("underscore") << "my_home.jp" << chars;
    QTest::newRow("blank") << "my home.jp" << chars;
    QTest::newRow("leading hyphen") << "-home.jp" << hyphen;
    QTest::newRow("trailing hyphen") << "home-.jp" << hyphen;
    QTest::newRow("two dots") << "home..jp" << empty;
    QTest::newRow("trailing dot") << "home.jp." << empty;
    QTest::newRow("Japanese domain told in its ASCII form")
        << QString::fromUtf8("例え.jp")
        << QString::fromUtf8(
               "「ドメイン名」には英字のドメイン名を入力して下さい。\n"
               "「例え.jp」は「xn--r8jz45g.jp」と入力します。");
}

// Namecheap's domains are the user's own: a typed host name is taken and stored as itself (the
// value sent), anything else is refused with its reason and the focus on the domain.
void EntryGuideTest::typedOwnDomain() {
    QFETCH(QString, domain);
    QFETCH(QString, refusal);
    TolvaFolder folder;
    folder.Write("tbl/namecheap.ini", ShippedProfile("namecheap"));
    CEntryDlg dlg;
    dlg.m_strProvider = "namecheap";
    dlg.m_strName = "home";
    dlg.m_strSubdomain = "www";
    dlg.m_strSetPassword = "secret";
    dlg.m_nInterval = 28;
    dlg.UpdateData(false);
    ShowActive(dlg);
    QCOMPARE(Child<QComboBox>(dlg, "IDC_DOMAIN").count(), 0);
    Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText(domain);
    Child<QPushButton>(dlg, "IDOK").click();
    const auto& shown = MessageBoxHook::Shown();
    if (refusal.isEmpty()) {
        QVERIFY2(shown.empty(), shown.empty() ? "" : qPrintable(shown[0].text));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.GetEntry().szDomain, domain.toLatin1());
        QCOMPARE(tolva::LookupDomainValue("namecheap", domain.toLatin1()), domain.toLatin1());
        QCOMPARE(tolva::LookupDomainKey("namecheap", domain.toLatin1()), domain.toLatin1());
        return;
    }
    QVERIFY(dlg.isVisible());
    QCOMPARE(shown.size(), 1u);
    QCOMPARE(shown[0].text, refusal);
    QTRY_COMPARE(QApplication::focusWidget(), &Control(dlg, "IDC_DOMAIN"));
}

void EntryGuideTest::guidanceInTheLocalesLanguage_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan)
                              << QByteArray("guide.ja=");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << QByteArray("guide=");
    QTest::newRow("German reads English")
        << QLocale(QLocale::German, QLocale::Germany) << QByteArray("guide=");
}

// The guidance lines of the chosen profile, in the locale's language, follow the provider the
// user chooses; with none chosen, the area says what it will show.
void EntryGuideTest::guidanceInTheLocalesLanguage() {
    QFETCH(QLocale, locale);
    QFETCH(QByteArray, key);
    const LocaleScope scope(locale);
    TolvaFolder folder;
    for (const char* name : {"duckdns", "noip"}) {
        folder.Write(QStringLiteral("tbl/%1.ini").arg(QLatin1String(name)), ShippedProfile(name));
    }
    const auto expected = [&key](const char* provider) {
        QStringList lines;
        for (const QByteArray& line : KeyValues(ShippedProfile(provider), key.constData())) {
            lines.append(QString::fromUtf8(line));
        }
        return lines.join('\n');
    };
    CEntryDlg dlg;
    dlg.UpdateData(false);
    ShowActive(dlg);
    QCOMPARE(Guide(dlg), QString::fromUtf8(
                             "「DDNS名」を選ぶと、そのサイトでの入力のしかたをここに表示します。"));
    auto& provider = Child<QComboBox>(dlg, "IDC_PROVIDER");
    for (const char* name : {"duckdns", "noip"}) {
        provider.setFocus();
        provider.setEditText(QString::fromLatin1(name));
        Child<QLineEdit>(dlg, "IDC_NAME").setFocus();  // leaving the box takes its text
        QVERIFY(!expected(name).isEmpty());
        QCOMPARE(Guide(dlg), expected(name));
    }
}

QTEST_MAIN(EntryGuideTest)
#include "tst_entry_guide.moc"
