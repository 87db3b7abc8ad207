// Renders the main window with a few entries, its menus, the entry dialog and the about box
// to PNG files in the build folder, for people to look at.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/menus.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

bool Save(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(TOLVA_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TOLVA_SCREENSHOT_DIR) + "/" + name + ".png";
    const bool saved = widget.grab().save(path);
    qInfo("%s", qPrintable(path));
    return saved;
}

}  // namespace

class ScreenshotsTest : public QObject {
    Q_OBJECT

  private slots:
    void render();
};

void ScreenshotsTest::render() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", Record("自宅のパソコン") + Record("office server") +
                                 Record("my home pc", "myprov", "dv2"));
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    frame->GetActiveView()->expandAll();
    QVERIFY(Save(*frame, "main_window"));

    QMenu* ddns = frame->menuBar()->findChild<QMenu*>("menuDdns");
    ddns->popup(frame->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(ddns->isVisible());
    QVERIFY(Save(*ddns, "menu_ddns"));
    ddns->close();
    QMenu* settings = frame->menuBar()->findChild<QMenu*>("menuSettings");
    settings->popup(frame->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(settings->isVisible());
    QVERIFY(Save(*settings, "menu_settings"));
    settings->close();

    bool entrySaved = false;
    ModalHook::Push([&entrySaved](QDialog& dlg) {
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        entrySaved = Save(dlg, "entry_dialog");
        dlg.findChild<QPushButton*>("IDCANCEL")->click();
    });
    frame->GetActiveView()->setCurrentItem(frame->GetActiveView()->topLevelItem(0)->child(0));
    QVERIFY(entrySaved);

    bool aboutSaved = false;
    ModalHook::Push([&aboutSaved](QDialog& dlg) {
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        aboutSaved = Save(dlg, "about_box");
        dlg.accept();
    });
    tolva::FindCommandAction(*frame, ID_APP_ABOUT)->trigger();
    QVERIFY(aboutSaved);
}

QTEST_MAIN(ScreenshotsTest)
#include "tst_screenshots.moc"
