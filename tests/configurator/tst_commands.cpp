// New, Edit and Delete through the real application: tree view, document, entry dialog and
// table, with the dialogs and message boxes answered through their hooks.
#include <QCheckBox>
#include <QDir>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>

#include "configurator/domains/drop_down_combo.h"
#include "configurator/domains/full_text_tip.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::MessageBoxHook;
using tolva::ModalHook;
using tolva::test::Child;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

const QByteArray kTable =
    "'kept comment\n" + Record("one") + "\n" + Record("two") + Record("three", "myprov", "dv2");

void Click(QDialog& dlg, const char* button) {
    Child<QPushButton>(dlg, button).click();
}

// A dialog answer that types a name and confirms.
ModalHook::Hook Rename(const QString& name) {
    return [name](QDialog& dlg) {
        Child<QLineEdit>(dlg, "IDC_NAME").setText(name);
        Click(dlg, "IDOK");
    };
}

// A dialog answer that fills in a complete new entry and confirms.
ModalHook::Hook NewEntry(const QString& name) {
    return [name](QDialog& dlg) {
        Child<QLineEdit>(dlg, "IDC_NAME").setText(name);
        Child<QComboBox>(dlg, "IDC_PROVIDER").setEditText("myprov");
        Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("dom1");
        Child<QLineEdit>(dlg, "IDC_SUBDOMAIN").setText("host");
        Child<QLineEdit>(dlg, "IDC_SETPASSWORD").setText("setpw");
        Click(dlg, "IDOK");
    };
}

ModalHook::Hook Cancel() {
    return [](QDialog& dlg) { Click(dlg, "IDCANCEL"); };
}

// One running application in its own folder.
class Running {
  public:
    explicit Running(const QByteArray& table = kTable) {
        tolva::test::WriteStandardProfiles(folder);
        if (!table.isNull()) {
            folder.Write("ddns.tbl", table);
        }
        app.InitInstance();
        view()->expandAll();
    }

    CtolvaDoc& doc() { return *app.GetDocument(); }
    VudadiZori* view() { return app.GetMainWnd()->GetActiveView(); }
    QTreeWidgetItem* root() { return view()->topLevelItem(0); }
    QTreeWidgetItem* item(const QString& name) { return view()->FindChildItem(root(), name); }
    QByteArray table() { return folder.Read("ddns.tbl"); }

    QStringList children() {
        QStringList names;
        for (int i = 0; i < root()->childCount(); ++i) {
            names.append(root()->child(i)->text(0));
        }
        return names;
    }

    QByteArrayList names() {
        QByteArrayList list;
        for (int i = 0; i < doc().m_nCount; ++i) {
            list.append(doc().m_pEntry[i]->szName);
        }
        return list;
    }

    // Selects an entry's item as a click would; the entry's dialog that this opens is cancelled.
    void select(QTreeWidgetItem* target) {
        ModalHook::Push(Cancel());
        view()->setCurrentItem(target);
        QVERIFY(!ModalHook::Pending());
    }

    TolvaFolder folder;
    CtolvaApp app;
};

}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT

  private slots:
    void startShowsTable();
    void missingTableShowsRootAlone();
    void newPresetsAndAppends();
    void namesDifferingInCaseAreDistinct();
    void closingLeavesTableAlone();
    void newAtCapacity_data();
    void newAtCapacity();
    void newRefusesUnreadableValues_data();
    void newRefusesUnreadableValues();
    void editRenames_data();
    void editRenames();
    void editToAnotherNameChangesNothing();
    void editKeepingOwnNameStoresChanges();
    void nameOfARecordBeyondTheCapacityIsTaken();
    void deleteRootIsRefused();
    void deleteCancelledStillWritesTable();
    void deleteRemovesAndKeepsOrder();
    void keysRunCommands_data();
    void keysRunCommands();
    void popupActsOnSelectedItem();
    void unreadableTableRefusesNew();
    void failedSaveKeepsTreeAsTheFileIs_data();
    void failedSaveKeepsTreeAsTheFileIs();
    void commandsActOnlyOnWhatIsShownSelected();
    void cutNamesShowWholeAsTooltip();
};

void CommandsTest::startShowsTable() {
    Running run;
    QCOMPARE(run.view()->topLevelItemCount(), 1);
    QCOMPARE(run.root()->text(0), QString("Dynamic DNS Lists"));
    QCOMPARE(run.children(), (QStringList{"one", "two", "three"}));
    QCOMPARE(run.root()->data(0, Qt::UserRole).toInt(), -1);
    QCOMPARE(run.view()->ImageList().size(), 4u);
    QCOMPARE(ModalHook::RunCount(), 0);
}

void CommandsTest::missingTableShowsRootAlone() {
    Running run{QByteArray()};
    QCOMPARE(run.view()->topLevelItemCount(), 1);
    QCOMPARE(run.root()->childCount(), 0);
    QVERIFY(!run.root()->isExpanded() || run.root()->childCount() == 0);
}

void CommandsTest::newPresetsAndAppends() {
    Running run;
    run.view()->collapseAll();
    QStringList presets;
    ModalHook::Push([&presets](QDialog& dlg) {
        presets << QString::number(Child<QCheckBox>(dlg, "IDC_AUTO").isChecked())
                << Child<QLineEdit>(dlg, "IDC_INTERVAL").text()
                << Child<QLineEdit>(dlg, "IDC_NAME").text()
                << Child<QComboBox>(dlg, "IDC_PROVIDER").currentText()
                << Child<QLineEdit>(dlg, "IDC_PASSWORD").text();
        Child<QLineEdit>(dlg, "IDC_NAME").setText("new pc");
        Child<QComboBox>(dlg, "IDC_PROVIDER").setEditText("myprov");
        Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("dom2");
        Child<QLineEdit>(dlg, "IDC_SUBDOMAIN").setText("h");
        Child<QLineEdit>(dlg, "IDC_SETPASSWORD").setText("s");
        Click(dlg, "IDOK");
    });
    run.doc().OnCommand(ID_DDNS_NEW);
    QCOMPARE(presets, (QStringList{"1", "28", "", "", ""}));
    QCOMPARE(run.children(), (QStringList{"one", "two", "three", "new pc"}));
    // The folded list opens to show the new entry, selected (without opening it again).
    QVERIFY(run.root()->isExpanded());
    QCOMPARE(run.view()->GetSelectedItem(), run.item("new pc"));
    QCOMPARE(ModalHook::RunCount(), 1);
    QCOMPARE(run.table(), Record("one") + Record("two") + Record("three", "myprov", "dv2") +
                              "new pc\n\nmyprov 1 28 h s dv2\n \n");
}

void CommandsTest::namesDifferingInCaseAreDistinct() {
    Running run;
    ModalHook::Push(NewEntry("TWO"));
    run.doc().OnDdnsNew();
    QVERIFY(MessageBoxHook::Shown().empty());
    QCOMPARE(run.children(), (QStringList{"one", "two", "three", "TWO"}));
}

void CommandsTest::closingLeavesTableAlone() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", kTable);
    auto app = std::make_unique<CtolvaApp>();
    app->InitInstance();
    ModalHook::Push(Cancel());
    VudadiZori* view = app->GetMainWnd()->GetActiveView();
    view->setCurrentItem(view->topLevelItem(0)->child(1));
    app->GetMainWnd()->close();
    app.reset();  // tearing the tree down must open no dialog
    QCOMPARE(ModalHook::RunCount(), 1);
    QCOMPARE(ModalHook::UnexpectedCount(), 0);
    QCOMPARE(folder.Read("ddns.tbl"), kTable);
}

void CommandsTest::newAtCapacity_data() {
    QTest::addColumn<int>("existing");
    QTest::addColumn<bool>("added");
    QTest::newRow("511 entries take a 512th") << 511 << true;
    QTest::newRow("512 entries take no more") << 512 << false;
}

void CommandsTest::newAtCapacity() {
    QFETCH(int, existing);
    QFETCH(bool, added);
    QByteArray table;
    for (int i = 0; i < existing; ++i) {
        table += Record("e" + QByteArray::number(i));
    }
    Running run(table);
    ModalHook::Push(NewEntry("last"));
    run.doc().OnDdnsNew();
    QCOMPARE(run.doc().m_nCount, added ? existing + 1 : existing);
    QCOMPARE(ModalHook::RunCount(), added ? 1 : 0);
    if (!added) {
        QCOMPARE(MessageBoxHook::Shown().size(), 1u);
        QCOMPARE(MessageBoxHook::Shown()[0].text,
                 QString::fromUtf8("登録は 512 件までです。\n"
                                   "新しく登録するには、使わない登録を削除して下さい。"));
        QCOMPARE(MessageBoxHook::Shown()[0].icon, QMessageBox::Warning);
        QCOMPARE(run.table(), table);
    }
}

void CommandsTest::newRefusesUnreadableValues_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("message");
    QTest::newRow("name of the top item")
        << "Dynamic DNS Lists"
        << "dom1" << QString::fromUtf8("「表示名」に「Dynamic DNS Lists」は使えません。");
    QTest::newRow("comment name") << "'pc"
                                  << "dom1"
                                  << QString::fromUtf8(
                                         "「表示名」の先頭に空白や「'」は使えません。");
    QTest::newRow("domain not in the profile")
        << "pc"
        << "nowhere" << QString::fromUtf8("「ドメイン名」は「DDNS名」のドメイン一覧にありません。");
}

void CommandsTest::newRefusesUnreadableValues() {
    QFETCH(QString, name);
    QFETCH(QString, domain);
    QFETCH(QString, message);
    Running run;
    bool stayedOpen = false;
    ModalHook::Push([&](QDialog& dlg) {
        Child<QLineEdit>(dlg, "IDC_NAME").setText(name);
        Child<QComboBox>(dlg, "IDC_PROVIDER").setEditText("myprov");
        Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText(domain);
        Child<QLineEdit>(dlg, "IDC_SUBDOMAIN").setText("h");
        Child<QLineEdit>(dlg, "IDC_SETPASSWORD").setText("s");
        Click(dlg, "IDOK");
        stayedOpen = dlg.isVisible() && Child<QLineEdit>(dlg, "IDC_NAME").text() == name;
        Click(dlg, "IDCANCEL");
    });
    run.doc().OnDdnsNew();
    QVERIFY(stayedOpen);
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);
    QCOMPARE(MessageBoxHook::Shown()[0].text, message);
    QCOMPARE(MessageBoxHook::Shown()[0].caption, QString("Tolva"));
    QCOMPARE(run.doc().m_nCount, 3);
    QCOMPARE(run.table(), kTable);
}

void CommandsTest::editRenames_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("selection change") << "select";
    QTest::newRow("Enter key") << "enter";
    QTest::newRow("double click") << "double click";
    QTest::newRow("menu command") << "menu";
}

void CommandsTest::editRenames() {
    QFETCH(QString, how);
    Running run;
    QTreeWidgetItem* two = run.item("two");
    if (how != "select") {
        run.select(two);
    }
    ModalHook::Push(Rename("zwei"));
    if (how == "select") {
        run.view()->setCurrentItem(two);
    } else if (how == "enter") {
        QTest::keyClick(run.view(), Qt::Key_Return);
    } else if (how == "double click") {
        QTest::mouseDClick(run.view()->viewport(), Qt::LeftButton, {},
                           run.view()->visualItemRect(two).center());
    } else {
        tolva::FindCommandAction(*run.app.GetMainWnd(), ID_DDNS_EDIT)->trigger();
    }
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(run.children(), (QStringList{"one", "zwei", "three"}));
    QCOMPARE(run.root()->child(1), two);
    QCOMPARE(run.names(), (QByteArrayList{"one", "zwei", "three"}));
    QCOMPARE(run.table(), Record("one") + Record("zwei") + Record("three", "myprov", "dv2"));
}

void CommandsTest::editToAnotherNameChangesNothing() {
    Running run;
    ModalHook::Push(Rename("one"));
    run.view()->setCurrentItem(run.item("three"));
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);
    QCOMPARE(MessageBoxHook::Shown()[0].text, QString::fromUtf8("重複しています。"));
    QCOMPARE(run.children(), (QStringList{"one", "two", "three"}));
    QCOMPARE(run.doc().m_pEntry[2]->szDomain, QByteArray("dom2"));
    QCOMPARE(run.table(), kTable);
}

void CommandsTest::editKeepingOwnNameStoresChanges() {
    Running run;
    QString shownInterval;
    ModalHook::Push([&shownInterval](QDialog& dlg) {
        shownInterval = Child<QLineEdit>(dlg, "IDC_INTERVAL").text();
        Child<QLineEdit>(dlg, "IDC_INTERVAL").setText("-5");
        Child<QLineEdit>(dlg, "IDC_EMAIL").setText("new@x");
        Click(dlg, "IDOK");
    });
    run.view()->setCurrentItem(run.item("one"));
    QCOMPARE(shownInterval, QString("28"));
    QCOMPARE(run.doc().m_pEntry[0]->nInterval, 4294967291u);
    QVERIFY(run.table().startsWith("one\nnew@x\nmyprov 1 4294967291 host setpw dv1\nuser pass\n"));
}

// The records a table holds beyond the list's capacity are written back after the list: a new
// or renamed entry may not take one of their names, or the table would hold two entries of one
// name, which the service keeps one cache and one refusal record for.
void CommandsTest::nameOfARecordBeyondTheCapacityIsTaken() {
    QByteArray table;
    for (int i = 1; i <= MAX_ENTRIES + 1; ++i) {
        table += Record("entry" + QByteArray::number(i));
    }
    Running run(table);
    run.select(run.item("entry1"));
    MessageBoxHook::SetNextAnswer(QMessageBox::Ok);
    run.doc().OnDdnsDelete();
    QCOMPARE(run.doc().m_nCount, MAX_ENTRIES - 1);
    const QByteArray saved = run.table();
    MessageBoxHook::Clear();

    const QString taken = QString::fromUtf8(
        "「表示名」に、一覧に入りきらずに ddns.tbl に残っている登録と同じ名前は使えません。");
    ModalHook::Push(NewEntry("entry513"));
    run.doc().OnDdnsNew();
    ModalHook::Push(Rename("entry513"));
    run.view()->setCurrentItem(run.item("entry2"));
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(MessageBoxHook::Shown().size(), 2u);
    for (const auto& shown : MessageBoxHook::Shown()) {
        QCOMPARE(shown.text, taken);
        QCOMPARE(shown.icon, QMessageBox::Warning);
    }
    QCOMPARE(run.doc().m_nCount, MAX_ENTRIES - 1);
    QCOMPARE(run.doc().m_pEntry[0]->szName, QByteArray("entry2"));
    QCOMPARE(run.table(), saved);
    QCOMPARE(saved.count("entry513\n"), 1);

    // A name of the list's own is refused as before, and a free one is taken.
    MessageBoxHook::Clear();
    ModalHook::Push(NewEntry("entry3"));
    run.doc().OnDdnsNew();
    ModalHook::Push(NewEntry("entry514"));
    run.doc().OnDdnsNew();
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);
    QCOMPARE(MessageBoxHook::Shown()[0].text, QString::fromUtf8("重複しています。"));
    QCOMPARE(run.doc().m_nCount, MAX_ENTRIES);
    QVERIFY(run.table().contains("\nentry514\n"));
}

void CommandsTest::deleteRootIsRefused() {
    Running run;
    run.view()->setCurrentItem(run.root());
    QCOMPARE(ModalHook::RunCount(), 0);  // the top item opens nothing
    tolva::FindCommandAction(*run.app.GetMainWnd(), ID_DDNS_DELETE)->trigger();
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);
    QCOMPARE(MessageBoxHook::Shown()[0].text,
             QString::fromUtf8("Dynamic DNS Lists\"は削除できません。\n選択し直して下さい。"));
    QCOMPARE(MessageBoxHook::Shown()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(run.table(), kTable);
}

void CommandsTest::deleteCancelledStillWritesTable() {
    Running run;
    run.select(run.item("two"));
    MessageBoxHook::SetNextAnswer(QMessageBox::Cancel);
    run.doc().OnDdnsDelete();
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);
    const tolva::ShownMessage& question = MessageBoxHook::Shown()[0];
    QCOMPARE(question.text, QString::fromUtf8("twoを削除してもよろしいですか？"));
    QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(question.icon, QMessageBox::Warning);
    QCOMPARE(run.children(), (QStringList{"one", "two", "three"}));
    QCOMPARE(run.table(), Record("one") + Record("two") + Record("three", "myprov", "dv2"));
}

// The entry leaves the table before its item leaves the tree, and the removal opens no other
// entry's dialog: nothing is selected afterwards.
void CommandsTest::deleteRemovesAndKeepsOrder() {
    Running run;
    run.select(run.item("two"));
    const int dialogsBefore = ModalHook::RunCount();
    QByteArray tableWhenItemLeaves;
    connect(run.view()->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [&run, &tableWhenItemLeaves] { tableWhenItemLeaves = run.table(); });
    MessageBoxHook::SetNextAnswer(QMessageBox::Ok);
    run.doc().OnDdnsDelete();
    QCOMPARE(ModalHook::RunCount(), dialogsBefore);
    QCOMPARE(ModalHook::UnexpectedCount(), 0);
    QCOMPARE(tableWhenItemLeaves, Record("one") + Record("three", "myprov", "dv2"));
    QCOMPARE(run.children(), (QStringList{"one", "three"}));
    QCOMPARE(run.names(), (QByteArrayList{"one", "three"}));
    QCOMPARE(run.table(), Record("one") + Record("three", "myprov", "dv2"));
    QCOMPARE(run.view()->GetSelectedItem(), nullptr);
    QCOMPARE(run.view()->selectedItems().size(), 0);
}

void CommandsTest::keysRunCommands_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<int>("messages");
    QTest::newRow("Insert runs New") << int(Qt::Key_Insert) << 1 << 0;
    QTest::newRow("Delete runs Delete") << int(Qt::Key_Delete) << 0 << 1;
    QTest::newRow("Enter runs Edit") << int(Qt::Key_Enter) << 1 << 0;
    QTest::newRow("other keys do nothing") << int(Qt::Key_A) << 0 << 0;
}

void CommandsTest::keysRunCommands() {
    QFETCH(int, key);
    QFETCH(int, dialogs);
    QFETCH(int, messages);
    Running run;
    run.select(run.item("one"));
    const int before = ModalHook::RunCount();
    ModalHook::Push(Cancel());
    MessageBoxHook::SetNextAnswer(QMessageBox::Cancel);
    QTest::keyClick(run.view(), static_cast<Qt::Key>(key));
    QCOMPARE(ModalHook::RunCount() - before, dialogs);
    QCOMPARE(static_cast<int>(MessageBoxHook::Shown().size()), messages);
    QCOMPARE(run.doc().m_nCount, 3);
}

void CommandsTest::popupActsOnSelectedItem() {
    Running run;
    CMainFrame* frame = run.app.GetMainWnd();
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    run.select(run.item("one"));
    const QPoint onTwo = run.view()->visualItemRect(run.item("two")).center();
    QWidget* viewport = run.view()->viewport();
    QTest::mouseClick(viewport, Qt::RightButton, {}, onTwo);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, onTwo, viewport->mapToGlobal(onTwo));
    QApplication::sendEvent(viewport, &rightClick);
    QMenu* popup = nullptr;
    QTRY_VERIFY((popup = run.view()->findChild<QMenu*>("menuPopup")) != nullptr);
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(popup->title(), QString::fromUtf8("_ﾎﾟｯﾌﾟｱｯﾌﾟ_"));
    QCOMPARE(run.view()->currentItem(), run.item("one"));
    QStringList texts;
    for (QAction* action : popup->actions()) {
        texts << action->text() + "=" + QString::number(tolva::CommandIdOf(action));
    }
    QCOMPARE(texts,
             (QStringList{QString::fromUtf8("新規(&N)=32771"), QString::fromUtf8("編集(&U)=32772"),
                          QString::fromUtf8("削除(&D)=32773"), QStringLiteral("=0"),
                          QString::fromUtf8("履歴(&H)...=32782")}));
    QString edited;
    ModalHook::Push([&edited](QDialog& dlg) {
        edited = Child<QLineEdit>(dlg, "IDC_NAME").text();
        Click(dlg, "IDCANCEL");
    });
    popup->actions()[1]->trigger();
    popup->close();
    QCOMPARE(edited, QString("one"));
}

// A table that exists but cannot be read is told at start, and New does not open its dialog:
// whatever the user typed could not be saved without losing the unread records.
void CommandsTest::unreadableTableRefusesNew() {
    TolvaFolder folder;
    QDir().mkpath(folder.Path("ddns.tbl"));
    CtolvaApp app;
    app.InitInstance();
    QCOMPARE(MessageBoxHook::Shown().size(), 1u);
    QVERIFY(MessageBoxHook::Shown()[0].text.startsWith(
        QString::fromUtf8("ddns.tbl が読み込めませんでした。")));
    tolva::FindCommandAction(*app.GetMainWnd(), ID_DDNS_NEW)->trigger();
    QCOMPARE(ModalHook::RunCount(), 0);
    QCOMPARE(MessageBoxHook::Shown().size(), 2u);
    QCOMPARE(MessageBoxHook::Shown()[1].text,
             QString::fromUtf8("ddns.tbl が読み込めなかったため\n登録できませんでした。"));
    QCOMPARE(MessageBoxHook::Shown()[1].icon, QMessageBox::Warning);
    QVERIFY(QFileInfo(folder.Path("ddns.tbl")).isDir());
}

void CommandsTest::failedSaveKeepsTreeAsTheFileIs_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("new") << "new";
    QTest::newRow("edit") << "edit";
    QTest::newRow("delete") << "delete";
}

// The save fails (a folder has taken the table's name since it was read): the user is told, and
// the list and the tree go back to what the table held; a later save writes just that.
void CommandsTest::failedSaveKeepsTreeAsTheFileIs() {
    QFETCH(QString, command);
    Running run;
    run.select(run.item("two"));
    MessageBoxHook::Clear();
    QVERIFY(QFile::remove(run.folder.Path("ddns.tbl")));
    QVERIFY(QDir().mkdir(run.folder.Path("ddns.tbl")));
    if (command == "new") {
        ModalHook::Push(NewEntry("four"));
        ModalHook::Push(Cancel());  // the dialog opens again with what was typed
        run.doc().OnDdnsNew();
    } else if (command == "edit") {
        ModalHook::Push(Rename("zwei"));
        ModalHook::Push(Cancel());
        run.doc().OnDdnsEdit();
    } else {
        MessageBoxHook::SetNextAnswer(QMessageBox::Ok);
        run.doc().OnDdnsDelete();
    }
    QVERIFY(!ModalHook::Pending());
    const auto& shown = MessageBoxHook::Shown();
    QVERIFY(!shown.empty());
    QCOMPARE(shown.back().text,
             QString::fromUtf8("ddns.tbl に保存できませんでした。\n"
                               "同じ名前のフォルダーがあります。\n変更は取り消しました。\n(%1)")
                 .arg(QDir(run.folder.Path()).absoluteFilePath("ddns.tbl")));
    QCOMPARE(shown.back().icon, QMessageBox::Warning);
    QCOMPARE(run.children(), (QStringList{"one", "two", "three"}));
    QCOMPARE(run.names(), (QByteArrayList{"one", "two", "three"}));
    QCOMPARE(run.doc().m_pEntry[1]->szSubdomain, QByteArray("host"));
    QVERIFY(QDir().rmdir(run.folder.Path("ddns.tbl")));
    QVERIFY(run.doc().SaveTable());
    QCOMPARE(run.table(), Record("one") + Record("two") + Record("three", "myprov", "dv2"));
}

// After a click on the empty area below the entries nothing is shown selected: Edit and Delete
// act on nothing, and a click on the entry that was current opens it again.
void CommandsTest::commandsActOnlyOnWhatIsShownSelected() {
    Running run;
    CMainFrame* frame = run.app.GetMainWnd();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    run.select(run.item("two"));
    QWidget* viewport = run.view()->viewport();
    const QPoint below(viewport->width() / 2, viewport->height() - 5);
    QVERIFY(run.view()->itemAt(below) == nullptr);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
    QVERIFY(run.view()->selectedItems().isEmpty());
    QCOMPARE(run.view()->GetSelectedItem(), nullptr);
    const int dialogsBefore = ModalHook::RunCount();
    QTest::keyClick(run.view(), Qt::Key_Delete);
    tolva::FindCommandAction(*frame, ID_DDNS_DELETE)->trigger();
    tolva::FindCommandAction(*frame, ID_DDNS_EDIT)->trigger();
    QCOMPARE(ModalHook::RunCount(), dialogsBefore);
    QVERIFY(MessageBoxHook::Shown().empty());
    QCOMPARE(run.children(), (QStringList{"one", "two", "three"}));

    QString opened;
    ModalHook::Push([&opened](QDialog& dlg) {
        opened = Child<QLineEdit>(dlg, "IDC_NAME").text();
        Click(dlg, "IDCANCEL");
    });
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      run.view()->visualItemRect(run.item("two")).center());
    QCOMPARE(opened, QString("two"));
}

// The narrow window cuts long names short; resting the mouse on one shows it whole.
void CommandsTest::cutNamesShowWholeAsTooltip() {
    const QString longName =
        QString::fromUtf8("とても長い名前の自宅のパソコン <b>bold</b>  with two blanks");
    Running run(Record(longName.toUtf8()) + Record("short"));
    CMainFrame* frame = run.app.GetMainWnd();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    QWidget* viewport = run.view()->viewport();
    auto hover = [&](const QString& name) {
        const QPoint at = run.view()->visualItemRect(run.item(name)).center();
        QHelpEvent tip(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &tip);
    };
    hover(longName);
    QTRY_VERIFY(QToolTip::isVisible());
    // The whole name, then the entry's state.
    const QString never =
        QString::fromUtf8("［未登録］まだ登録していません。\n次の処理で送信します。");
    QCOMPARE(QToolTip::text(), tolva::FullTextTipDelegate::TipText(longName + "\n" + never));
    QVERIFY(QToolTip::text().contains("&lt;b&gt;bold&lt;/b&gt;  with two blanks"));
    const QString japanese = QString::fromUtf8("自宅のとても長い名前のパソコン(リビング)");
    QCOMPARE(tolva::FullTextTipDelegate::TipText(japanese), japanese);
    // A name shown whole shows its state alone.
    hover("short");
    QTRY_COMPARE(QToolTip::text(), never);
}

QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
