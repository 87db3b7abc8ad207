// What the user typed in the entry dialog outlives a refusal after OK: a name already taken, or
// a save that fails for real, opens the dialog again with every value as typed, through the real
// application, its document and its table.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::MessageBoxHook;
using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

const QByteArray kTable = Record("one") + Record("two");

using tolva::test::Child;

void Click(QDialog& dlg, const char* button) {
    Child<QPushButton>(dlg, button).click();
}

// Types a whole entry and confirms.
ModalHook::Hook TypeEntry(const QString& name) {
    return [name](QDialog& dlg) {
        Child<QLineEdit>(dlg, "IDC_NAME").setText(name);
        Child<QComboBox>(dlg, "IDC_PROVIDER").setEditText("myprov");
        Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("dom2");
        Child<QLineEdit>(dlg, "IDC_SUBDOMAIN").setText("typed-host");
        Child<QLineEdit>(dlg, "IDC_SETPASSWORD").setText("typed-pw");
        Click(dlg, "IDOK");
    };
}

// The values a dialog shows: name, provider, domain, subdomain, settings password.
QStringList Shown(const QDialog& dlg) {
    return {Child<QLineEdit>(dlg, "IDC_NAME").text(),
            Child<QComboBox>(dlg, "IDC_PROVIDER").currentText(),
            Child<QComboBox>(dlg, "IDC_DOMAIN").currentText(),
            Child<QLineEdit>(dlg, "IDC_SUBDOMAIN").text(),
            Child<QLineEdit>(dlg, "IDC_SETPASSWORD").text()};
}

const QStringList kTyped = {"four", "myprov", "dom2", "typed-host", "typed-pw"};

// The application started on a table of two entries, with "two" selected.
class Running {
  public:
    Running() {
        tolva::test::WriteStandardProfiles(folder);
        folder.Write("ddns.tbl", kTable);
        app.InitInstance();
        VudadiZori* view = app.GetMainWnd()->GetActiveView();
        view->expandAll();
        ModalHook::Push([](QDialog& dlg) { Click(dlg, "IDCANCEL"); });
        view->setCurrentItem(view->FindChildItem(view->topLevelItem(0), "two"));
        MessageBoxHook::Clear();
    }

    CtolvaDoc& doc() { return *app.GetDocument(); }
    QByteArray table() { return folder.Read("ddns.tbl"); }

    TolvaFolder folder;
    CtolvaApp app;
};

}  // namespace

class EntryReopenTest : public QObject {
    Q_OBJECT

  private slots:
    void nameAlreadyTakenReopensWithWhatWasTyped();
    void typedValuesOutliveAFailedSave_data();
    void typedValuesOutliveAFailedSave();
};

// A name already taken is told, and the dialog opens again with what was typed.
void EntryReopenTest::nameAlreadyTakenReopensWithWhatWasTyped() {
    Running run;
    ModalHook::Push(TypeEntry("two"));
    QStringList reopened;
    ModalHook::Push([&reopened](QDialog& dlg) {
        reopened = Shown(dlg);
        Click(dlg, "IDCANCEL");
    });
    run.doc().OnDdnsNew();
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);
    QCOMPARE(MessageBoxHook::Shown()[0].text, QString::fromUtf8("重複しています。"));
    QCOMPARE(MessageBoxHook::Shown()[0].icon, QMessageBox::NoIcon);
    QCOMPARE(run.doc().m_nCount, 2);
    QCOMPARE(run.table(), kTable);
    QCOMPARE(ModalHook::RunCount(), 3);  // the selection's, the typed one, the reopened one
    QCOMPARE(reopened, (QStringList{"two", "myprov", "dom2", "typed-host", "typed-pw"}));
}

void EntryReopenTest::typedValuesOutliveAFailedSave_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("new") << "new";
    QTest::newRow("edit") << "edit";
}

// The save fails for real (a folder has taken the table's name; a read-only folder would not
// stop root, who runs the tests): the dialog opens again with every value as typed, and once the
// folder is gone OK saves them.
void EntryReopenTest::typedValuesOutliveAFailedSave() {
    QFETCH(QString, command);
    Running run;
    QVERIFY(QFile::remove(run.folder.Path("ddns.tbl")));
    QVERIFY(QDir().mkdir(run.folder.Path("ddns.tbl")));
    ModalHook::Push(TypeEntry("four"));
    QStringList reopened;
    ModalHook::Push([&](QDialog& dlg) {
        reopened = Shown(dlg);
        QVERIFY(QDir().rmdir(run.folder.Path("ddns.tbl")));
        Click(dlg, "IDOK");
    });
    if (command == "new") {
        run.doc().OnDdnsNew();
    } else {
        run.doc().OnDdnsEdit();
    }
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(ModalHook::UnexpectedCount(), 0);
    QCOMPARE(reopened, kTyped);
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);  // the failed save, once
    const QByteArray email = command == "new" ? "" : "me@example.jp";
    QVERIFY(run.table().contains("four\n" + email + "\nmyprov 1 28 typed-host typed-pw dv2\n"));
    QCOMPARE(run.table().contains("two\n"), command == "new");
}

QTEST_MAIN(EntryReopenTest)
#include "tst_entry_reopen.moc"
