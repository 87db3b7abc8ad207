// The settings dialog over a private registry: the values it shows, what OK stores, the
// refused interval, Cancel, its template (with the address check button), and a picture of it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "configurator/shell/settings_command.h"
#include "configurator/shell/settings_dlg.h"
#include "resources/dialog_units.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/service/sandbox.h"

using tolva::MessageBoxHook;
using tolva::ModalHook;
using tolva::test::Child;
using tolva::test::RegistrySandbox;

namespace {

// The sandbox keeps this key as the folder registry/SOFTWARE/TAMSEL/TOLVA under its own path,
// which two tests below address directly.
constexpr char kKey[] = "SOFTWARE\\TAMSEL\\TOLVA";
// The user a write drops to when the test runs as root, and the child's code when it cannot.
constexpr uid_t kNobody = 65534;
// Differs from the 0 and 1 the child returns for a matching or wrong message, so the parent's
// comparison of the exit code tells the three outcomes apart.
constexpr int kChildSetupFailed = 90;

// What the dialog shows: "log|interval|auto|site radio|site text", radios as 1 or 0.
QString Shown(const QDialog& dlg) {
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    // The radios are read separately, so "0|0" means that neither is selected. An empty site
    // leaves a closing bar: defaults read "0|14400|1|0|".
    return QStringList{flag(Child<QCheckBox>(dlg, "IDC_LOG").isChecked()),
                       Child<QLineEdit>(dlg, "IDC_TIMEOUT").text(),
                       flag(Child<QRadioButton>(dlg, "IDC_DETECT_AUTO").isChecked()),
                       flag(Child<QRadioButton>(dlg, "IDC_DETECT_SITE").isChecked()),
                       Child<QLineEdit>(dlg, "IDC_SITE").text()}
        .join(QLatin1Char('|'));
}

// The four values as stored, "Timeout|LogEnabled|QueryIP|QueryIPSite" in the store's form.
QString Stored(const RegistrySandbox& sandbox) {
    QStringList values;
    // The order is fixed because the expected strings depend on it. A value that is not stored
    // gives an empty piece, so a key holding only Timeout 60 reads "dword:0000003c|||".
    for (const char* name : {"Timeout", "LogEnabled", "QueryIP", "QueryIPSite"}) {
        values << QString::fromUtf8(sandbox.StoredValue(kKey, name));
    }
    return values.join(QLatin1Char('|'));
}

// Looks the widget up as QAbstractButton, so one helper serves the check box, the radios and the
// push buttons.
void Click(QDialog& dlg, const char* name) {
    QTest::mouseClick(&Child<QAbstractButton>(dlg, name), Qt::LeftButton);
}

// Clears the field first because typed keys would otherwise join the old text. The new text
// arrives as key events, as from a user; an empty text just leaves the field empty.
void Retype(QDialog& dlg, const char* name, const QString& text) {
    QLineEdit& edit = Child<QLineEdit>(dlg, name);
    edit.clear();
    QTest::keyClicks(&edit, text);
}

// Runs the settings command; the hook sees the dialog as the user does and acts on it.
void RunSettings(std::function<void(QDialog&)> hook) {
    // The hook has to be queued before the command, which runs the dialog modally and returns only
    // when that run is over.
    ModalHook::Push(std::move(hook));
    tolva::RunSettingsCommand(nullptr);
    // A hook still pending would mean that the command never opened its dialog, and the checks
    // inside the hook would have been skipped unnoticed.
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(ModalHook::UnexpectedCount(), 0);
}

// The next widget the Tab key can reach.
QWidget* NextTabStop(const QWidget& widget) {
    // The focus chain is a ring that also holds labels and the group box, which Tab passes over.
    // The walk ends at the starting widget, so that widget is returned when no other takes Tab.
    QWidget* next = widget.nextInFocusChain();
    while (next != &widget && !(next->focusPolicy() & Qt::TabFocus)) {
        next = next->nextInFocusChain();
    }
    return next;
}

// Builds a site of an exact byte length for the rows around the 255-byte limit. QByteArray takes
// the count first, the reverse of this helper's order.
QByteArray Bytes(char c, int count) {
    return QByteArray(count, c);
}

}  // namespace

// QtTest runs the private slots in order and calls each test once for every row its _data slot
// adds. Tests that run the settings command or store values build a sandbox of their own, so
// nothing stored carries over from one row to the next.
class SettingsDlgTest : public QObject {
    Q_OBJECT

  private slots:
    void showsStoredValuesOrDefaults_data();
    void showsStoredValuesOrDefaults();
    void okStoresAllFour_data();
    void okStoresAllFour();
    void intervalTheServiceCannotTakeKeepsTheDialogOpen_data();
    void intervalTheServiceCannotTakeKeepsTheDialogOpen();
    void cancelStoresNothing();
    void withoutTheKeyOkStoresNothingAndSaysSo();
    void valueThatCannotBeWrittenIsNamed();
    void userWithoutRightsIsTold();
    void templateItemsAndTabOrder();
    void screenshot();
};

// Rows that store a single value also check that the other three fall back to their defaults on
// their own: logging off, 14400 seconds, automatic detection, no site.
void SettingsDlgTest::showsStoredValuesOrDefaults_data() {
    QTest::addColumn<bool>("key");
    QTest::addColumn<QList<QByteArrayList>>("values");  // name, "dword" or "sz", data
    QTest::addColumn<QString>("shown");
    using Values = QList<QByteArrayList>;
    QTest::newRow("no key: defaults") << false << Values{} << "0|14400|1|0|";
    QTest::newRow("empty key: defaults") << true << Values{} << "0|14400|1|0|";
    QTest::newRow("stored values") << true
                                   << Values{{"Timeout", "dword", "60"},
                                             {"LogEnabled", "dword", "1"},
                                             {"QueryIP", "dword", "1"},
                                             {"QueryIPSite", "sz", "http://echo.example.jp/ip"}}
                                   << "1|60|0|1|http://echo.example.jp/ip";
    QTest::newRow("any nonzero LogEnabled shows ticked, as the service logs")
        << true << Values{{"LogEnabled", "dword", "5"}} << "1|14400|1|0|";
    QTest::newRow("QueryIP 2 selects neither button")
        << true << Values{{"QueryIP", "dword", "2"}} << "0|14400|0|0|";
    // 4294967295 is 0xffffffff, which is -1 as a signed 32-bit number. This is also what OK stores
    // when neither button is selected.
    QTest::newRow("QueryIP -1 selects neither button")
        << true << Values{{"QueryIP", "dword", "4294967295"}} << "0|14400|0|0|";
    // The field shows -1 as it stands instead of replacing it with the default; pressing OK on it
    // would be refused as out of range.
    QTest::newRow("Timeout above 31 bits reads signed")
        << true << Values{{"Timeout", "dword", "4294967295"}} << "0|-1|1|0|";
    // With the next row this pins the limit from both sides: 255 bytes are shown in full, and one
    // more gives an empty field, not a shortened address.
    QTest::newRow("site of 255 bytes is shown")
        << true << Values{{"QueryIPSite", "sz", Bytes('a', 255)}}
        << "0|14400|1|0|" + QString(255, QLatin1Char('a'));
    QTest::newRow("site of 256 bytes does not fit and shows empty")
        << true << Values{{"QueryIPSite", "sz", Bytes('a', 256)}} << "0|14400|1|0|";
    // The site is stored as UTF-8 bytes and has to come back decoded, so the expected text is
    // built with fromUtf8.
    QTest::newRow("site in Japanese") << true << Values{{"QueryIPSite", "sz", "http://例え.jp/"}}
                                      << QString::fromUtf8("0|14400|1|0|http://例え.jp/");
    // The type decides, not the text: the leading 60 is not picked out of the string, and 14400 is
    // shown.
    QTest::newRow("text where a number belongs gives the default")
        << true << Values{{"Timeout", "sz", "60 seconds"}} << "0|14400|1|0|";
}

void SettingsDlgTest::showsStoredValuesOrDefaults() {
    QFETCH(bool, key);
    QFETCH(QList<QByteArrayList>, values);
    QFETCH(QString, shown);
    RegistrySandbox sandbox;
    // A missing key and an empty one are separate cases, so the key is made only when the row asks
    // for it.
    if (key) {
        sandbox.CreateKey(kKey);
    }
    for (const QByteArrayList& value : values) {
        // Numbers are written in decimal in the rows, up to 4294967295, hence toUInt. Any type
        // other than "dword" is stored as a string.
        if (value[1] == "dword") {
            sandbox.SetDword(kKey, value[0].constData(), value[2].toUInt());
        } else {
            sandbox.SetString(kKey, value[0].constData(), value[2]);
        }
    }
    // The text is taken while the dialog exists but compared outside the hook, so a failed
    // comparison ends the test function and not just the lambda. A hook that never ran leaves it
    // empty, which matches no row.
    QString seen;
    RunSettings([&](QDialog& dlg) { seen = Shown(dlg); });
    QCOMPARE(seen, shown);
}

// Rows: the stored "QueryIP" and site, what the user does, what OK stores.
void SettingsDlgTest::okStoresAllFour_data() {
    QTest::addColumn<quint32>("queryIp");
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QString>("interval");  // null: left as shown
    QTest::addColumn<QString>("button");    // radio clicked, empty for none
    QTest::addColumn<QString>("typedSite");
    QTest::addColumn<bool>("toggleLog");
    QTest::addColumn<QString>("stored");
    // A null string means the field is not touched, while "" means it is emptied; the test tells
    // them apart with isNull, so the two must not be swapped in a row.
    const QString keep;
    // 14400 is 0x3840. OK writes the defaults out even though the user changed nothing.
    QTest::newRow("unchanged defaults") << 0u << QByteArray() << keep << "" << keep << false
                                        << "dword:00003840|dword:00000000|dword:00000000|sz:";
    // The value 2 selects neither button, and the dialog keeps "neither" as -1, so confirming
    // turns 2 into ffffffff.
    QTest::newRow("QueryIP 2 confirmed stores -1")
        << 2u << QByteArray() << keep << "" << keep << false
        << "dword:00003840|dword:00000000|dword:ffffffff|sz:";
    // 300 bytes exceed the 255 that fit, so the field shows empty, and OK then replaces the long
    // stored site with that empty text.
    QTest::newRow("site too long to show is stored empty")
        << 1u << Bytes('a', 300) << keep << "" << keep << false
        << "dword:00003840|dword:00000000|dword:00000001|sz:";
    QTest::newRow("interval 60, the shortest wait")
        << 0u << QByteArray() << "60"
        << "" << keep << false << "dword:0000003c|dword:00000000|dword:00000000|sz:";
    // 4294967 seconds are 4294967000 milliseconds, just within the 32-bit maximum of 4294967295.
    // In hexadecimal the seconds are 0x418937.
    QTest::newRow("interval 4294967, the longest wait")
        << 0u << QByteArray() << "4294967"
        << "" << keep << false << "dword:00418937|dword:00000000|dword:00000000|sz:";
    // Blanks and tabs around the number and a leading plus are accepted, and 300 is stored as
    // 0x12c.
    QTest::newRow("interval among blanks and tabs")
        << 0u << QByteArray() << " \t+300\t "
        << "" << keep << false << "dword:0000012c|dword:00000000|dword:00000000|sz:";
    // The site is stored although QueryIP stays 0: the field can be edited, and is saved,
    // whichever button is selected.
    QTest::newRow("site typed while automatic detection is selected")
        << 0u << QByteArray() << keep << ""
        << "http://echo.example.jp/" << true
        << "dword:00003840|dword:00000001|dword:00000000|sz:http://echo.example.jp/";
    QTest::newRow("named site chosen") << 0u << QByteArray() << keep << "IDC_DETECT_SITE"
                                       << "http://echo.example.jp/" << false
                                       << "dword:00003840|dword:00000000|dword:00000001|"
                                          "sz:http://echo.example.jp/";
    // An empty site is accepted even with the named site selected; no message is expected.
    QTest::newRow("site emptied while the named site is chosen")
        << 1u << QByteArray("http://old.example.jp/") << keep << ""
        << "" << true << "dword:00003840|dword:00000001|dword:00000001|sz:";
    // 7 selects neither button at first, so the click has to turn "neither" into 0.
    QTest::newRow("automatic chosen after none")
        << 7u << QByteArray() << keep << "IDC_DETECT_AUTO" << keep << false
        << "dword:00003840|dword:00000000|dword:00000000|sz:";
}

void SettingsDlgTest::okStoresAllFour() {
    QFETCH(quint32, queryIp);
    QFETCH(QByteArray, site);
    QFETCH(QString, interval);
    QFETCH(QString, button);
    QFETCH(QString, typedSite);
    QFETCH(bool, toggleLog);
    QFETCH(QString, stored);
    RegistrySandbox sandbox;
    // Only QueryIP and the site are stored beforehand. Timeout and LogEnabled start out missing,
    // so finding them afterwards proves that OK writes all four.
    sandbox.SetDword(kKey, "QueryIP", queryIp);
    sandbox.SetString(kKey, "QueryIPSite", site);
    RunSettings([&](QDialog& dlg) {
        if (!interval.isNull()) {
            Retype(dlg, "IDC_TIMEOUT", interval);
        }
        if (!button.isEmpty()) {
            Click(dlg, button.toLatin1().constData());
        }
        if (!typedSite.isNull()) {
            Retype(dlg, "IDC_SITE", typedSite);
        }
        if (toggleLog) {
            Click(dlg, "IDC_LOG");
        }
        // OK comes last, after every edit of the row. The dialog being hidden right afterwards
        // shows that the input was accepted.
        Click(dlg, "IDOK");
        QVERIFY(!dlg.isVisible());
    });
    QCOMPARE(Stored(sandbox), stored);
    QVERIFY(MessageBoxHook::Shown().empty());
}

// An interval that is no integer, or one the service would not honour as typed (it waits at least
// 60 seconds between timed passes and counts the wait in 32-bit milliseconds), is refused with
// what to type, the field selected again, and nothing stored.
void SettingsDlgTest::intervalTheServiceCannotTakeKeepsTheDialogOpen_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("message");
    const QString noInteger = QString::fromUtf8("「チェックする間隔」には整数を入力して下さい。");
    const QString outside = QString::fromUtf8(
        "「チェックする間隔」には60から4294967までの整数（秒）を入力して下さい。");
    QTest::newRow("empty") << "" << noInteger;
    QTest::newRow("blanks only") << "  " << noInteger;
    QTest::newRow("letters") << "abc" << noInteger;
    QTest::newRow("trailing letter") << "12a" << noInteger;
    QTest::newRow("fraction") << "1.5" << noInteger;
    QTest::newRow("sign alone") << "-" << noInteger;
    QTest::newRow("blank inside") << "1 2" << noInteger;
    // 4294967296 is 2 to the power of 32. It does not fit the number type, so it gets the message
    // for text that is no integer, not the one about the range.
    QTest::newRow("beyond 32 bits") << "4294967296" << noInteger;
    QTest::newRow("0") << "0" << outside;
    QTest::newRow("59") << "59" << outside;
    // A negative number is read as an integer, so the message names the range.
    QTest::newRow("-1") << "-1" << outside;
    // 4294968 seconds are 4294968000 milliseconds, 704 more than 32 bits can count round to, so
    // the wait would shrink to 704 milliseconds.
    QTest::newRow("4294968, which would wrap") << "4294968" << outside;
    QTest::newRow("the largest 32-bit number") << "2147483647" << outside;
}

void SettingsDlgTest::intervalTheServiceCannotTakeKeepsTheDialogOpen() {
    QFETCH(QString, interval);
    QFETCH(QString, message);
    RegistrySandbox sandbox;
    sandbox.SetDword(kKey, "Timeout", 60);
    RunSettings([&](QDialog& dlg) {
        // The log box is changed before the refused OK, so the final check would catch a dialog
        // that stored the valid fields and held back only the interval.
        Click(dlg, "IDC_LOG");
        Retype(dlg, "IDC_TIMEOUT", interval);
        Click(dlg, "IDOK");
        QVERIFY(dlg.isVisible());
        // The click went to OK, so the dialog itself has to bring the focus back to the interval
        // and select what was typed, ready to be overtyped.
        QCOMPARE(dlg.focusWidget(), &Child<QLineEdit>(dlg, "IDC_TIMEOUT"));
        QCOMPARE(Child<QLineEdit>(dlg, "IDC_TIMEOUT").selectedText(), interval);
        // The refusal leaves the dialog open, and Cancel closes it without a second check of the
        // interval, which keeps the message count at one.
        Click(dlg, "IDCANCEL");
    });
    QCOMPARE(MessageBoxHook::Shown().size(), std::size_t{1});
    const tolva::ShownMessage& shown = MessageBoxHook::Shown().front();
    QCOMPARE(shown.text, message);
    QCOMPARE(shown.caption, QStringLiteral("Tolva"));
    QCOMPARE(shown.icon, QMessageBox::Warning);
    QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Timeout still holds the 60 set above (0x3c), and the other three values were never created.
    QCOMPARE(Stored(sandbox), QStringLiteral("dword:0000003c|||"));
}

void SettingsDlgTest::cancelStoresNothing() {
    RegistrySandbox sandbox;
    sandbox.SetDword(kKey, "Timeout", 60);
    sandbox.SetDword(kKey, "QueryIP", 1);
    sandbox.SetString(kKey, "QueryIPSite", "http://echo.example.jp/");
    const QString before = Stored(sandbox);
    RunSettings([](QDialog& dlg) {
        Click(dlg, "IDC_LOG");
        // 5 is below the minimum of 60 and OK would refuse it; no message may appear here, so
        // Cancel must not check the input.
        Retype(dlg, "IDC_TIMEOUT", QStringLiteral("5"));
        Click(dlg, "IDC_DETECT_AUTO");
        Retype(dlg, "IDC_SITE", QStringLiteral("http://other.example.jp/"));
        Click(dlg, "IDCANCEL");
        QVERIFY(!dlg.isVisible());
    });
    QCOMPARE(Stored(sandbox), before);
    QVERIFY(MessageBoxHook::Shown().empty());
}

// The key is made when the main window opens; without it nothing can be written, and the user
// is told so instead of seeing the dialog close as if all was saved.
void SettingsDlgTest::withoutTheKeyOkStoresNothingAndSaysSo() {
    RegistrySandbox sandbox;
    RunSettings([](QDialog& dlg) {
        Retype(dlg, "IDC_TIMEOUT", QStringLiteral("60"));
        Click(dlg, "IDOK");
        QVERIFY(!dlg.isVisible());
    });
    // OK must not create the missing key by itself. The dialog closes all the same, which leaves
    // the message as the only sign that nothing was saved.
    QVERIFY(!sandbox.KeyExists(kKey));
    QCOMPARE(MessageBoxHook::Shown().size(), std::size_t{1});
    const tolva::ShownMessage& message = MessageBoxHook::Shown().front();
    QCOMPARE(message.text,
             QString::fromUtf8("詳細設定が保存できませんでした。\n設定の保存先がありません。\n(%1)")
                 .arg(sandbox.Path("registry/SOFTWARE/TAMSEL/TOLVA")));
    QCOMPARE(message.caption, QStringLiteral("Tolva"));
    QCOMPARE(message.icon, QMessageBox::Warning);
}

// One value cannot be replaced (a folder has its name): the others are stored, and the message
// names the one that is not by its label in the dialog.
void SettingsDlgTest::valueThatCannotBeWrittenIsNamed() {
    RegistrySandbox sandbox;
    sandbox.CreateKey(kKey);
    // Makes a folder where the file of the Timeout value belongs, so writing that one value fails
    // even for root, whom file permissions would not stop.
    QVERIFY(QDir().mkpath(sandbox.Path("registry/SOFTWARE/TAMSEL/TOLVA/Timeout")));
    RunSettings([](QDialog& dlg) {
        Click(dlg, "IDC_LOG");
        Click(dlg, "IDOK");
    });
    // The first piece is empty because Timeout is no readable value. The three after it show that
    // one failed write does not keep the others from being stored.
    QCOMPARE(Stored(sandbox), QStringLiteral("|dword:00000001|dword:00000000|sz:"));
    QCOMPARE(MessageBoxHook::Shown().size(), std::size_t{1});
    QVERIFY2(MessageBoxHook::Shown().front().text.startsWith(QString::fromUtf8(
                 "詳細設定の一部が保存できませんでした。(「チェックする間隔」)\n")),
             qPrintable(MessageBoxHook::Shown().front().text));
}

// An ordinary user may read the settings but not write them.
void SettingsDlgTest::userWithoutRightsIsTold() {
    RegistrySandbox sandbox;
    sandbox.CreateKey(kKey);
    // Opens the sandbox's top folder to other users, so that the child can reach the key after
    // giving up root and fails on writing, not on finding it.
    QVERIFY(::chmod(QFile::encodeName(sandbox.Path("")).constData(), 0755) == 0);
    // Root given up with setuid cannot be taken back, so this happens in a child process and the
    // test process keeps its rights for the rows and clean-up that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(kNobody) != 0) {
            ::_exit(kChildSetupFailed);
        }
        // Calls the storing function without a dialog. The child leaves through _exit, so it
        // neither runs the sandbox's destructor nor goes on with the remaining tests.
        const auto message = tolva::StoreServiceSettings({60, 1, 0, "http://echo.example.jp/"});
        const QString expected =
            QString::fromUtf8("詳細設定が保存できませんでした。\n設定を変更する権限がありません。");
        ::_exit(message && *message == expected ? 0 : 1);
    }
    // With -1, WIFEXITED is false, so the test fails if no child was collected and the status was
    // never filled in.
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(Stored(sandbox), QStringLiteral("|||"));
}

void SettingsDlgTest::templateItemsAndTabOrder() {
    CSettingsDlg dlg;
    // The template is measured in dialog units, which depend on the font. Converting with the
    // dialog's own font keeps the expected rectangles right whichever font is installed.
    const tolva::DialogUnits units(dlg.font());
    QCOMPARE(dlg.windowTitle(), QString::fromUtf8("詳細設定"));
    QCOMPARE(dlg.size(), units.Size(171, 141));
    struct Item {
        const char* name;
        const char* text;
        QRect rect;
    };
    // The order of the entries is the expected Tab order, so a new control belongs at its place in
    // that order. The empty texts of the two edit fields are not compared.
    const Item controls[] = {
        {"IDC_LOG", "ログを記録する。", units.Rect(13, 15, 65, 10)},
        {"IDC_TIMEOUT", "", units.Rect(71, 34, 54, 12)},
        {"IDC_DETECT_AUTO", "自動検出", units.Rect(13, 67, 43, 10)},
        {"IDC_DETECT_SITE", "検出サイトを指定する。", units.Rect(13, 79, 83, 10)},
        {"IDC_SITE", "", units.Rect(23, 93, 134, 12)},
        {"IDC_QUERY", "アドレスを確認(&Q)...", units.Rect(85, 64, 72, 14)},
        {"IDOK", "OK", units.Rect(30, 120, 50, 14)},
        {"IDCANCEL", "ｷｬﾝｾﾙ", units.Rect(89, 120, 50, 14)},
    };
    QWidget* previous = nullptr;
    for (const Item& item : controls) {
        QWidget& control = Child<QWidget>(dlg, item.name);
        QCOMPARE(control.geometry(), item.rect);
        if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
            QCOMPARE(button->text(), QString::fromUtf8(item.text));
        }
        if (previous != nullptr) {
            // Labels and the group box are passed over, so this compares neighbours as the user
            // meets them. The step from the last control back to the first is not checked.
            QCOMPARE(NextTabStop(*previous), &control);
        }
        previous = &control;
    }
    QVERIFY(Child<QPushButton>(dlg, "IDOK").isDefault());
    // The check button's text shows whole, and Enter in the dialog still means OK.
    const QPushButton& query = Child<QPushButton>(dlg, "IDC_QUERY");
    QVERIFY(query.sizeHint().width() <= query.width());
    QVERIFY(!query.autoDefault());
    // Static texts start at their rectangles and show whole in the stand-in font.
    const QList<QLabel*> labels = dlg.findChildren<QLabel*>();
    // The count is checked before the loop indexes the list. The arrays below follow the order in
    // which findChildren returns the labels.
    QCOMPARE(labels.size(), 2);
    const QRect labelRects[] = {units.Rect(13, 35, 50, 8), units.Rect(135, 35, 15, 8)};
    const char* labelTexts[] = {"チェックする間隔", "秒毎"};
    // In dialog units, 71 is the left edge of the interval field, and 164 is the right edge of the
    // group box (7 + 157), which leaves 7 units to the dialog's edge at 171.
    const int labelRoomRight[] = {71, 164};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(labels[i]->text(), QString::fromUtf8(labelTexts[i]));
        QCOMPARE(labels[i]->geometry().topLeft(), labelRects[i].topLeft());
        QCOMPARE(labels[i]->height(), labelRects[i].height());
        QVERIFY(labels[i]->width() >= labelRects[i].width());
        QVERIFY(QFontMetrics(labels[i]->font()).horizontalAdvance(labels[i]->text()) <=
                labels[i]->width());
        // There is room up to the item on the right (or the dialog's margin): the dialog's
        // own size is kept, and the text does not run into that item.
        QCOMPARE(labels[i]->font().pointSizeF(), dlg.font().pointSizeF());
        // QRect::right() is the last column inside the rectangle, so a label may touch the limit
        // but not cover its first column.
        QVERIFY(labels[i]->geometry().right() < units.X(labelRoomRight[i]));
    }
    const QGroupBox& frame = *dlg.findChild<QGroupBox*>();
    QCOMPARE(frame.title(), QString::fromUtf8("グローバルＩＰ検出方法"));
    // Spans 7 to 164 across and 55 to 113 down, and so encloses both radio buttons, the site field
    // and the address check button.
    QCOMPARE(frame.geometry(), units.Rect(7, 55, 157, 58));
}

void SettingsDlgTest::screenshot() {
    CSettingsDlg dlg;
    dlg.m_bLog = 1;
    dlg.m_nTimeout = 14400;
    dlg.m_nDetectMode = 1;
    dlg.m_strDetectSite = QStringLiteral("http://echo.example.jp/ip.cgi");
    // Copies the members set above into the controls, so it has to follow the assignments; without
    // it the picture would not show these values.
    dlg.UpdateData(false);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Saving an image does not create missing folders, so the folder is made first; mkpath also
    // succeeds when it already exists.
    QDir().mkpath(QStringLiteral(TOLVA_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TOLVA_SCREENSHOT_DIR "/settings_dialog.png");
    QVERIFY(dlg.grab().save(path));
}

// Supplies main with the application object that widgets need. The .moc file included after it
// holds the meta-object code for the class, which is declared in this source file and not in a
// header.
QTEST_MAIN(SettingsDlgTest)
#include "tst_settings_dlg.moc"
