// The entry dialog: its lists filled from the profiles, the interval rule, the refusals that
// keep it open, and its template (items, tab order, masks, rectangles).
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "configurator/domains/drop_down_combo.h"
#include "configurator/domains/entry_dlg.h"
#include "configurator/domains_core/domain_list.h"
#include "configurator/domains_core/entry_rules.h"
#include "resources/dialog_units.h"
#include "resources/message_box.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::test::Child;
using tolva::test::TolvaFolder;

namespace {

QStringList Items(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) {
        items.append(combo.itemText(i));
    }
    return items;
}

// Opens a combo box's list as a click on its arrow does, and closes it again.
QStringList DropDown(QComboBox& combo) {
    combo.showPopup();
    combo.hidePopup();
    return Items(combo);
}

void ShowActive(QDialog& dlg) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

void FillGood(QDialog& dlg) {
    Child<QLineEdit>(dlg, "IDC_NAME").setText("home");
    Child<QComboBox>(dlg, "IDC_PROVIDER").setEditText("myprov");
    Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("dom1");
    Child<QLineEdit>(dlg, "IDC_SUBDOMAIN").setText("host");
    Child<QLineEdit>(dlg, "IDC_SETPASSWORD").setText("pw");
    Child<QLineEdit>(dlg, "IDC_INTERVAL").setText("28");
}

}  // namespace

class EntryDlgTest : public QObject {
    Q_OBJECT

  private slots:
    void providerList_data();
    void providerList();
    void providerListRebuiltAtEachOpening();
    void administratorsProfilesJoinTheListAndWin();
    void domainList_data();
    void domainList();
    void leavingProviderChoosesDomainList();
    void intervalRule_data();
    void intervalRule();
    void leavingComboChecksInterval();
    void refusalKeepsDialogOpen();
    void overlongValueIsRefusedOnOk_data();
    void overlongValueIsRefusedOnOk();
    void acceptedValuesReachMembers();
    void templateItems();
    void labelsKeepTheDialogsFontSize();
};

void EntryDlgTest::providerList_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no tbl folder") << QStringList{} << QStringList{};
    QTest::newRow("x.y.ini offered as x.y")
        << QStringList{"tbl/x.y.ini", "tbl/plain.ini"} << QStringList{"plain", "x.y"};
    QTest::newRow("sorted without regard to case")
        << QStringList{"tbl/b.ini", "tbl/C.ini", "tbl/a.ini"} << QStringList{"a", "b", "C"};
    QTest::newRow("other files are not offered")
        << QStringList{"tbl/readme.txt", "tbl/p.ini", "tbl/p.ini.bak"} << QStringList{"p"};
    QTest::newRow("a folder matching the pattern is offered")
        << QStringList{"tbl/dir.ini/", "tbl/p.ini"} << QStringList{"dir", "p"};
}

void EntryDlgTest::providerList() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    TolvaFolder folder;
    for (const QString& file : files) {
        if (file.endsWith('/')) {
            QDir().mkpath(folder.Path(file));
        } else {
            folder.Write(file, "[DOMAINLIST]\n");
        }
    }
    CEntryDlg dlg;
    QCOMPARE(DropDown(Child<QComboBox>(dlg, "IDC_PROVIDER")), expected);
}

void EntryDlgTest::providerListRebuiltAtEachOpening() {
    TolvaFolder folder;
    folder.Write("tbl/first.ini", "");
    CEntryDlg dlg;
    dlg.m_strProvider = "typed";
    dlg.UpdateData(false);
    auto& provider = Child<QComboBox>(dlg, "IDC_PROVIDER");
    QCOMPARE(provider.currentText(), QString("typed"));
    QCOMPARE(DropDown(provider), QStringList{"first"});
    QCOMPARE(provider.currentText(), QString());  // rebuilding clears the text shown
    folder.Write("tbl/added.ini", "");
    QCOMPARE(DropDown(provider), (QStringList{"added", "first"}));
}

// The administrator's profiles (/etc/tamsel/tbl, here the test's etc-tbl) and the shipped ones
// are one list; of two profiles of one name the administrator's gives the domains, here and in
// what a save writes.
void EntryDlgTest::administratorsProfilesJoinTheListAndWin() {
    TolvaFolder folder;
    folder.Write("tbl/shipped.ini", "[DOMAINLIST]\nshipped.jp=s\n");
    folder.Write("tbl/both.ini", "[DOMAINLIST]\nold.jp=old\n");
    folder.Write("etc-tbl/both.ini", "[DOMAINLIST]\nmine.jp=mine\n");
    folder.Write("etc-tbl/own.ini", "[DOMAINLIST]\nown.jp=o\n");
    CEntryDlg dlg;
    auto& provider = Child<QComboBox>(dlg, "IDC_PROVIDER");
    QCOMPARE(DropDown(provider), (QStringList{"both", "own", "shipped"}));
    for (const auto& [name, domains] :
         {std::pair{"both", QStringList{"mine.jp"}}, std::pair{"own", QStringList{"own.jp"}},
          std::pair{"shipped", QStringList{"shipped.jp"}}}) {
        dlg.m_strProvider = QString::fromLatin1(name);
        dlg.UpdateData(false);
        QCOMPARE(DropDown(Child<QComboBox>(dlg, "IDC_DOMAIN")), domains);
    }
    QCOMPARE(tolva::LookupDomainValue("both", "mine.jp").value_or("unlisted"), QByteArray("mine"));
    QVERIFY(!tolva::LookupDomainValue("both", "old.jp"));
}

void EntryDlgTest::domainList_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("keys after the header, sorted")
        << QByteArray("url=x\nreqdom=d\n[DOMAINLIST]\nzeta.jp=z\nalpha.jp=a\nno equals\n")
        << QStringList{"alpha.jp", "zeta.jp"};
    QTest::newRow("lower-case header") << QByteArray("[domainlist]\nk=v\n") << QStringList{"k"};
    QTest::newRow("header with blanks is not recognised")
        << QByteArray("[DOMAINLIST] \nk=v\n") << QStringList{};
    QTest::newRow("equals sign first gives an empty key")
        << QByteArray("[DOMAINLIST]\n=v\nk=v\n") << QStringList{"", "k"};
    QTest::newRow("a=b=c offers a") << QByteArray("[DOMAINLIST]\na=b=c\n") << QStringList{"a"};
    QTest::newRow("a key listed twice is offered twice")
        << QByteArray("[DOMAINLIST]\nk=1\nk=2\n") << QStringList{"k", "k"};
    QTest::newRow("later sections still count")
        << QByteArray("[DOMAINLIST]\na=1\n[OTHER]\nb=2\n") << QStringList{"a", "b"};
    QTest::newRow("line of 1023 bytes is read whole")
        << QByteArray("[DOMAINLIST]\n" + QByteArray(1021, 'k') + "=v\nk=v\n")
        << QStringList{"k", QString(1021, 'k')};
    QTest::newRow("rest of a longer line is dropped, not read as a line")
        << QByteArray("[DOMAINLIST]\n" + QByteArray(1030, 'k') + "=v\n" + QByteArray(1020, 'x') +
                      QByteArray(10, 'y') + "=w\n")
        << QStringList{};
    QTest::newRow("CR LF lines") << QByteArray("[DOMAINLIST]\r\nk=v\r\n") << QStringList{"k"};
}

void EntryDlgTest::domainList() {
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, expected);
    TolvaFolder folder;
    folder.Write("tbl/prov.ini", profile);
    CEntryDlg dlg;
    dlg.m_strProvider = "prov";
    dlg.UpdateData(false);
    QCOMPARE(DropDown(Child<QComboBox>(dlg, "IDC_DOMAIN")), expected);
}

void EntryDlgTest::leavingProviderChoosesDomainList() {
    TolvaFolder folder;
    folder.Write("tbl/one.ini", "[DOMAINLIST]\nfrom-one=1\n");
    folder.Write("tbl/two.ini", "[DOMAINLIST]\nfrom-two=2\n");
    CEntryDlg dlg;
    dlg.m_strProvider = "one";
    dlg.UpdateData(false);
    ShowActive(dlg);
    auto& provider = Child<QComboBox>(dlg, "IDC_PROVIDER");
    auto& domain = Child<QComboBox>(dlg, "IDC_DOMAIN");
    provider.setFocus();
    provider.setEditText("two");
    QCOMPARE(DropDown(domain), QStringList{"from-one"});  // still the caller's value
    domain.setFocus();                                    // leaving the provider box takes its text
    QCOMPARE(dlg.m_strProvider, QString("two"));
    QCOMPARE(DropDown(domain), QStringList{"from-two"});
    provider.setFocus();
    provider.setEditText("missing");
    Child<QLineEdit>(dlg, "IDC_NAME").setFocus();
    QCOMPARE(DropDown(domain), QStringList{});
}

void EntryDlgTest::intervalRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("value");

    QTest::newRow("days") << "28" << true << 28;
    QTest::newRow("blanks around") << "  7 \t" << true << 7;
    QTest::newRow("negative") << "-5" << true << -5;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("letters") << "x" << false << 0;
    QTest::newRow("digits then letters") << "3d" << false << 0;
}

void EntryDlgTest::intervalRule() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, value);
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    CEntryDlg dlg;
    ShowActive(dlg);
    FillGood(dlg);
    Child<QLineEdit>(dlg, "IDC_INTERVAL").setText(text);
    Child<QPushButton>(dlg, "IDOK").click();
    QCOMPARE(dlg.isVisible(), !accepted);
    if (accepted) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_nInterval, value);
        QVERIFY(tolva::MessageBoxHook::Shown().empty());
        return;
    }
    const auto& shown = tolva::MessageBoxHook::Shown();
    QCOMPARE(shown.size(), 1u);
    QCOMPARE(shown[0].text, QString::fromUtf8("「再設定間隔」には整数を入力して下さい。"));
    QCOMPARE(shown[0].caption, QString("Tolva"));
    QCOMPARE(shown[0].icon, QMessageBox::Warning);
    QTRY_COMPARE(QApplication::focusWidget(), &Child<QLineEdit>(dlg, "IDC_INTERVAL"));
    QCOMPARE(dlg.m_strProvider, QString("myprov"));  // taken before the interval
    QCOMPARE(dlg.m_strName, QString());              // not reached
}

void EntryDlgTest::leavingComboChecksInterval() {
    TolvaFolder folder;
    CEntryDlg dlg;
    dlg.UpdateData(false);
    ShowActive(dlg);
    Child<QLineEdit>(dlg, "IDC_INTERVAL").setText("letters");
    Child<QComboBox>(dlg, "IDC_PROVIDER").setFocus();
    QVERIFY(tolva::MessageBoxHook::Shown().empty());
    Child<QLineEdit>(dlg, "IDC_USERID").setFocus();
    QCOMPARE(tolva::MessageBoxHook::Shown().size(), 1u);
    QTRY_COMPARE(QApplication::focusWidget(), &Child<QLineEdit>(dlg, "IDC_INTERVAL"));
    QVERIFY(dlg.isVisible());
}

void EntryDlgTest::refusalKeepsDialogOpen() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    CEntryDlg dlg;
    ShowActive(dlg);
    FillGood(dlg);
    Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("not-listed");
    Child<QPushButton>(dlg, "IDOK").click();
    QVERIFY(dlg.isVisible());
    QCOMPARE(tolva::MessageBoxHook::Shown().size(), 1u);
    QCOMPARE(tolva::MessageBoxHook::Shown()[0].text,
             QString::fromUtf8("「ドメイン名」は「DDNS名」のドメイン一覧にありません。"));
    QCOMPARE(Child<QComboBox>(dlg, "IDC_DOMAIN").currentText(), QString("not-listed"));
    QTRY_COMPARE(QApplication::focusWidget(), &Child<QComboBox>(dlg, "IDC_DOMAIN"));

    Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("dom2");
    Child<QPushButton>(dlg, "IDOK").click();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
}

void EntryDlgTest::overlongValueIsRefusedOnOk_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("overBy");  // characters beyond the limit
    QTest::addColumn<QString>("message");
    QTest::newRow("subdomain")
        << "IDC_SUBDOMAIN" << 1
        << QString::fromUtf8(
               "「サブドメイン名（ＩＤ）」が長すぎます。\n末尾からあと1文字減らして下さい。");
    QTest::newRow("Japanese name, limited by the cache path in this folder")
        << "IDC_NAME" << 2
        << QString::fromUtf8("「表示名」が長すぎます。\n末尾からあと2文字減らして下さい。");
}

// A value the service would not read whole keeps the dialog open on OK, with the focus on it.
void EntryDlgTest::overlongValueIsRefusedOnOk() {
    QFETCH(QString, control);
    QFETCH(int, overBy);
    QFETCH(QString, message);
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    CEntryDlg dlg;
    ShowActive(dlg);
    FillGood(dlg);
    QString text;
    if (control == "IDC_NAME") {
        const qsizetype room = tolva::kServicePathBytes -
                               tolva::LimitsForWorkingFolder().baseFolder.size() - 4;  // "gip/"
        text = QString(room / 3 + overBy, QChar(0x5BB6));  // three bytes each
    } else {
        text = QString(tolva::kWordBytes + overBy, QLatin1Char('s'));
    }
    Child<QLineEdit>(dlg, control.toLatin1().constData()).setText(text);
    Child<QPushButton>(dlg, "IDOK").click();
    QVERIFY(dlg.isVisible());
    QCOMPARE(tolva::MessageBoxHook::Shown().size(), 1u);
    QCOMPARE(tolva::MessageBoxHook::Shown()[0].text, message);
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), control);
}

void EntryDlgTest::acceptedValuesReachMembers() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    CEntryDlg dlg;
    CDomainEntry entry;
    entry.szName = QString::fromUtf8("自宅 パソコン").toUtf8();
    entry.szProvider = "myprov";
    entry.szUserId = "user";
    entry.szPassword = "pass";
    entry.nAuto = 1;
    entry.nInterval = static_cast<std::uint32_t>(-5);
    entry.szSubdomain = "host";
    entry.szSetPassword = "setpw";
    entry.szDomain = "dom1";
    entry.szEmail = "me@example.jp";
    dlg.SetEntry(entry);
    dlg.UpdateData(false);
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_INTERVAL").text(), QString("-5"));
    QVERIFY(Child<QCheckBox>(dlg, "IDC_AUTO").isChecked());
    ShowActive(dlg);
    Child<QPushButton>(dlg, "IDOK").click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.GetEntry(), entry);
}

void EntryDlgTest::templateItems() {
    TolvaFolder folder;
    CEntryDlg dlg;
    QCOMPARE(dlg.windowTitle(), QString::fromUtf8("更新サイト設定"));
    QCOMPARE(QFontInfo(dlg.font()).family(), QString("Noto Sans CJK JP"));
    const tolva::DialogUnits units(dlg.font());
    // 登録するアドレス, the last row of 設定内容, grows the dialog by a row.
    QCOMPARE(dlg.size(), units.Size(209, 321));
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_NAME").geometry(), units.Rect(49, 13, 145, 12));
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_SUBDOMAIN").geometry(), units.Rect(117, 152, 70, 12));
    QCOMPARE(Child<QComboBox>(dlg, "IDC_ADDRESSES").geometry(), units.Rect(117, 200, 70, 12));
    QCOMPARE(Child<QPushButton>(dlg, "IDOK").geometry(), units.Rect(47, 302, 50, 14));
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_PASSWORD").echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_SETPASSWORD").echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>(dlg, "IDC_EMAIL").echoMode(), QLineEdit::Normal);
    QVERIFY(Child<QPushButton>(dlg, "IDOK").isDefault());
    QCOMPARE(Child<QPushButton>(dlg, "IDCANCEL").text(), QString::fromUtf8("ｷｬﾝｾﾙ"));
    QVERIFY(Child<QComboBox>(dlg, "IDC_PROVIDER").isEditable());

    const QStringList tabOrder = {"IDC_NAME",        "IDC_AUTO",      "IDC_PROVIDER",
                                  "IDC_USERID",      "IDC_PASSWORD",  "IDC_EMAIL",
                                  "IDC_INTERVAL",    "IDC_SUBDOMAIN", "IDC_DOMAIN",
                                  "IDC_SETPASSWORD", "IDOK",          "IDCANCEL"};
    dlg.UpdateData(false);
    ShowActive(dlg);
    Child<QLineEdit>(dlg, "IDC_NAME").setFocus();
    QStringList visited;
    for (int i = 0; i < tabOrder.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        visited.append(focus ? focus->objectName() : QString());
        QTest::keyClick(dlg.windowHandle(), Qt::Key_Tab);
    }
    QCOMPARE(visited, tabOrder);
}

// Every static text keeps the dialog's font size (the field column leaves room for the longest,
// サブドメイン名（ＩＤ）), ends before the item on its right, and is never cut off.
void EntryDlgTest::labelsKeepTheDialogsFontSize() {
    TolvaFolder folder;
    CEntryDlg dlg;
    const tolva::DialogUnits units(dlg.font());
    const struct {
        const char* text;
        int roomRight;  // dialog units: 3 before the field, or inside the frame's edge
    } labels[] = {
        {"表示名", 46},
        {"DDNS名", 114},
        {"認証用ＩＤ", 114},
        {"認証用パスワード", 114},
        {"連絡アドレス(email)", 114},
        {"再設定間隔", 114},
        {"日後", 191},
        {"サブドメイン名（ＩＤ）", 114},
        {"ドメイン名", 114},
        {"設定用パスワード", 114},
    };
    for (const auto& expected : labels) {
        const QString text = QString::fromUtf8(expected.text);
        QLabel* label = nullptr;
        for (QLabel* candidate : dlg.findChildren<QLabel*>()) {
            if (candidate->text() == text) {
                label = candidate;
            }
        }
        QVERIFY2(label != nullptr, expected.text);
        QCOMPARE(label->font().pointSizeF(), dlg.font().pointSizeF());
        QVERIFY2(label->geometry().right() < units.X(expected.roomRight), expected.text);
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(text) <= label->width());
    }
}

QTEST_MAIN(EntryDlgTest)
#include "tst_entry_dlg.moc"
