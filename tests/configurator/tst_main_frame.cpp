// The main window: title, place and size, menus with their identifiers, accelerators, the
// about box and the settings key.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/about_dlg.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/dialog_units.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

// Every item of a menu, nested popups indented, as "text=id" ("-" for a separator).
void Describe(const QMenu& menu, const QString& indent, QStringList& out) {
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out << indent + "-";
        } else if (action->menu() != nullptr) {
            out << indent + action->text();
            Describe(*action->menu(), indent + "  ", out);
        } else {
            out << indent + action->text() + "=" + QString::number(tolva::CommandIdOf(action));
        }
    }
}

QString SettingsKeyFolder(const TolvaFolder& folder) {
    return folder.RegistryFolder() + "/SOFTWARE/TAMSEL/TOLVA";
}

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT

  private slots:
    void titleGeometryAndStatusBar();
    void menus();
    void menuCommandsAreNamed_data();
    void menuCommandsAreNamed();
    void aboutBox();
    void settingsKeyCreated();
    void existingSettingsKeyLeftAlone();
    void acceleratorsChangeNothing_data();
    void acceleratorsChangeNothing();
    void toolkitTextsAreJapanese();
};

void MainFrameTest::titleGeometryAndStatusBar() {
    TolvaFolder folder;
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->windowTitle(), QString("Tolva - Dinamic DNS Client"));
    QCOMPARE(frame->pos(), QPoint(100, 100));
    QCOMPARE(frame->size(), QSize(200, 300));
    QCOMPARE(frame->centralWidget(), frame->GetActiveView());
    QVERIFY(frame->GetStatusBar()->isVisible());
    // No entry is selected: the status bar tells that the service has not looked for the
    // address yet (its folder has no record of it), cut to the narrow bar with "…"; its
    // tooltip gives the whole text.
    const QString notChecked = QString::fromUtf8("まだアドレスを確認していません。");
    const QString shown = frame->GetStatusBar()->currentMessage();
    QVERIFY2(shown.endsWith(QChar(0x2026)) && notChecked.startsWith(shown.chopped(1)),
             qPrintable(shown));
    QVERIFY(frame->GetStatusBar()->toolTip().startsWith(notChecked + "\n"));
    frame->resize(900, 300);
    QCOMPARE(frame->GetStatusBar()->currentMessage(), notChecked);
    QCOMPARE(frame->GetStatusBar()->findChildren<QLabel*>().size(), 0);
}

void MainFrameTest::menus() {
    TolvaFolder folder;
    CtolvaApp app;
    app.InitInstance();
    QStringList items;
    for (QAction* top : app.GetMainWnd()->menuBar()->actions()) {
        items << top->text();
        Describe(*top->menu(), "  ", items);
    }
    const QStringList expected = {
        "DDNS(&D)",
        "  新規(&N)=32771",
        "  編集(&U)=32772",
        "  削除(&D)=32773",
        "  -",
        "  履歴(&H)...=32782",
        "  -",
        "  終了(&X)=57665",
        "設定(&S)",
        "  ｻｰﾋﾞｽ(&S)",
        "    開始(&G)=32774",
        "    停止(&P)=32775",
        "    -",
        "    登録(&I)=32776",
        "    削除(&R)=32777",
        "    -",
        "    ﾃｽﾄ(&T)=32780",
        "  -",
        "  詳細設定(&D)=32779",
        "ﾍﾙﾌﾟ(&H)",
        "  tolva のﾊﾞｰｼﾞｮﾝ情報(&A)...=57664",
        "  ヘルプ(&H)=32781",
    };
    QCOMPARE(items, expected);
}

void MainFrameTest::menuCommandsAreNamed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::newRow("new") << "ID_DDNS_NEW" << ID_DDNS_NEW;
    QTest::newRow("edit") << "ID_DDNS_EDIT" << ID_DDNS_EDIT;
    QTest::newRow("delete") << "ID_DDNS_DELETE" << ID_DDNS_DELETE;
    QTest::newRow("history") << "ID_DDNS_HISTORY" << ID_DDNS_HISTORY;
    QTest::newRow("start") << "ID_SERVICE_START" << ID_SERVICE_START;
    QTest::newRow("stop") << "ID_SERVICE_STOP" << ID_SERVICE_STOP;
    QTest::newRow("install") << "ID_SERVICE_INSTALL" << ID_SERVICE_INSTALL;
    QTest::newRow("remove") << "ID_SERVICE_REMOVE" << ID_SERVICE_REMOVE;
    QTest::newRow("test") << "ID_SERVICE_TEST" << ID_SERVICE_TEST;
    QTest::newRow("settings") << "ID_SETTINGS" << ID_SETTINGS;
    QTest::newRow("help") << "ID_HELP_PAGE" << ID_HELP_PAGE;
    QTest::newRow("about") << "ID_APP_ABOUT" << ID_APP_ABOUT;
    QTest::newRow("exit") << "ID_APP_EXIT" << ID_APP_EXIT;
}

void MainFrameTest::menuCommandsAreNamed() {
    QFETCH(QString, name);
    QFETCH(int, id);
    TolvaFolder folder;
    CtolvaApp app;
    app.InitInstance();
    QAction* action = app.GetMainWnd()->menuBar()->findChild<QAction*>(name);
    QVERIFY(action != nullptr);
    QCOMPARE(tolva::CommandIdOf(action), id);
}

void MainFrameTest::aboutBox() {
    TolvaFolder folder;
    CtolvaApp app;
    app.InitInstance();
    QString version;
    QString title;
    QSize size;
    QSize expectedSize;
    QWidget* owner = nullptr;
    QPoint centre;
    qint64 icon = 0;
    ModalHook::Push([&](QDialog& dlg) {
        title = dlg.windowTitle();
        version = dlg.findChild<QLabel*>("version")->text();
        size = dlg.size();
        expectedSize = tolva::DialogUnits(dlg.font()).Size(171, 55);
        owner = dlg.parentWidget();
        centre = dlg.geometry().center();
        icon = dlg.windowIcon().cacheKey();
        dlg.findChild<QPushButton*>("IDOK")->click();
    });
    CMainFrame* frame = app.GetMainWnd();
    tolva::FindCommandAction(*frame, ID_APP_ABOUT)->trigger();
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(title, QString("Tolva"));
    QCOMPARE(version, QString("Tolva Version 1.00"));
    QCOMPARE(size, expectedSize);
    // Owned by the main window: it opens over it and carries the application's icon.
    QCOMPARE(owner, frame);
    QVERIFY((centre - frame->geometry().center()).manhattanLength() <= 2);
    QCOMPARE(icon, frame->windowIcon().cacheKey());
}

void MainFrameTest::settingsKeyCreated() {
    TolvaFolder folder;
    QVERIFY(!QDir(SettingsKeyFolder(folder)).exists());
    CtolvaApp app;
    app.InitInstance();
    QVERIFY(QDir(SettingsKeyFolder(folder)).exists());
    QCOMPARE(QDir(SettingsKeyFolder(folder)).entryList(QDir::Files), QStringList{});
}

void MainFrameTest::existingSettingsKeyLeftAlone() {
    TolvaFolder folder;
    const QString timeout = "registry/SOFTWARE/TAMSEL/TOLVA/Timeout";
    const QString site = "registry/SOFTWARE/TAMSEL/TOLVA/QueryIPSite";
    folder.Write(timeout, "dword:00000e10");
    folder.Write(site, "sz:http://example.jp/ip");
    CtolvaApp app;
    app.InitInstance();
    QCOMPARE(folder.Read(timeout), QByteArray("dword:00000e10"));
    QCOMPARE(folder.Read(site), QByteArray("sz:http://example.jp/ip"));
}

void MainFrameTest::acceleratorsChangeNothing_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Ctrl+N") << QKeySequence(Qt::CTRL | Qt::Key_N);
    QTest::newRow("Ctrl+O") << QKeySequence(Qt::CTRL | Qt::Key_O);
    QTest::newRow("Ctrl+S") << QKeySequence(Qt::CTRL | Qt::Key_S);
    QTest::newRow("Ctrl+C") << QKeySequence(Qt::CTRL | Qt::Key_C);
    QTest::newRow("Ctrl+V") << QKeySequence(Qt::CTRL | Qt::Key_V);
    QTest::newRow("Shift+Delete") << QKeySequence(Qt::SHIFT | Qt::Key_Delete);
    QTest::newRow("F6") << QKeySequence(Qt::Key_F6);
}

void MainFrameTest::acceleratorsChangeNothing() {
    QFETCH(QKeySequence, keys);
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    const QByteArray table = "'comment\n" + Record("one") + Record("two");
    folder.Write("ddns.tbl", table);
    CtolvaApp app;
    app.InitInstance();
    CMainFrame* frame = app.GetMainWnd();
    QApplication::setActiveWindow(frame);
    QVERIFY(QTest::qWaitForWindowActive(frame));
    VudadiZori* view = frame->GetActiveView();
    view->setFocus();
    QTest::keySequence(frame->windowHandle(), keys);
    QCOMPARE(view->topLevelItemCount(), 1);
    QCOMPARE(view->topLevelItem(0)->childCount(), 2);
    QCOMPARE(app.GetDocument()->m_nCount, 2);
    QCOMPARE(folder.Read("ddns.tbl"), table);
    QCOMPARE(ModalHook::RunCount(), 0);
    QVERIFY(tolva::MessageBoxHook::Shown().empty());
    QCOMPARE(frame->windowTitle(), QString("Tolva - Dinamic DNS Client"));
}

// The tests run in the C locale: the toolkit's own texts are Japanese all the same.
void MainFrameTest::toolkitTextsAreJapanese() {
    TolvaFolder folder;
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    QMessageBox box(QMessageBox::Warning, "Tolva", "?", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("キャンセル"));
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    QVERIFY(!texts.isEmpty());
    for (const QString& text : texts) {
        QVERIFY2(
            std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; }),
            qPrintable(text));
    }
}

QTEST_MAIN(MainFrameTest)
#include "tst_main_frame.moc"
