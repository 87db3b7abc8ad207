// Follows the README's user guide through Tolva's real application on the offscreen platform,
// for the test that installs the package in a sandbox with a real systemd: opens Tolva as the
// desktop menu does (the installed desktop entry's Exec= and Path=), adds an entry through the
// entry dialog, sets the settings through the settings dialog, and uses the service menu.
// Message boxes are recorded instead of shown. The driver must lie beside the installed Tolva,
// so that it finds its folder (and the programs in it) as Tolva does.
//
// usage: tolva_guide_driver DESKTOP_FILE STEP...   (one or more output lines per step)
//   new LABEL=VALUE... --    the DDNS menu's New, the entry dialog filled in by its labels as
//                            the README names them (表示名, DDNS名, 再設定間隔,
//                            サブドメイン名（ＩＤ）, ドメイン名, 設定用パスワード, 認証用ＩＤ,
//                            認証用パスワード, 連絡アドレス(email)); DDNS名 and ドメイン名 are
//                            chosen from their drop-down lists; then OK
//   settings TEXT[=VALUE]... --
//                            the settings dialog: the check box or radio button shown with TEXT
//                            ticked or chosen (for the detection site, VALUE is typed into its
//                            field); then OK
//   entries                  "entries: NAME..." as the tree lists them
//   menu | start | stop      the service menu's state ("menu: S P I R T") or command
// Each dialog step prints "<step>: <message>" per message box shown (line breaks as "\n"), or
// "<step>: (nothing shown)". The start prints "open: ..." with what the desktop entry names.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStringList>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"
#include "tests/support/tolva_menu/service_menu.h"

namespace {

// The entry dialog's fields by the labels the README uses.
const std::map<QString, const char*>& FieldsByLabel() {
    static const std::map<QString, const char*> fields = {
        {QString::fromUtf8("表示名"), "IDC_NAME"},
        {QString::fromUtf8("DDNS名"), "IDC_PROVIDER"},
        {QString::fromUtf8("認証用ＩＤ"), "IDC_USERID"},
        {QString::fromUtf8("認証用パスワード"), "IDC_PASSWORD"},
        {QString::fromUtf8("連絡アドレス(email)"), "IDC_EMAIL"},
        {QString::fromUtf8("再設定間隔"), "IDC_INTERVAL"},
        {QString::fromUtf8("サブドメイン名（ＩＤ）"), "IDC_SUBDOMAIN"},
        {QString::fromUtf8("ドメイン名"), "IDC_DOMAIN"},
        {QString::fromUtf8("設定用パスワード"), "IDC_SETPASSWORD"},
    };
    return fields;
}

void Say(const char* step, const QString& text) {
    std::printf("%s: %s\n", step, text.toUtf8().constData());
    std::fflush(stdout);
}

void PrintShown(const char* step) {
    const auto& shown = tolva::MessageBoxHook::Shown();
    if (shown.empty()) {
        Say(step, QStringLiteral("(nothing shown)"));
    }
    for (const tolva::ShownMessage& message : shown) {
        QString text = message.text;
        text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        Say(step, text);
    }
    tolva::MessageBoxHook::Clear();
}

template <typename Widget>
Widget* Child(QDialog& dialog, const char* name) {
    return dialog.findChild<Widget*>(QString::fromLatin1(name));
}

void Click(QDialog& dialog, const char* name) {
    if (auto* button = Child<QPushButton>(dialog, name)) {
        button->click();
    }
}

// Chooses `text` from the combo box's drop-down list as a user would: the list is filled when
// it opens. Text that is not in the list is typed instead.
void Choose(QComboBox& combo, const QString& text) {
    combo.showPopup();
    const int index = combo.findText(text);
    combo.hidePopup();
    if (index >= 0) {
        combo.setCurrentIndex(index);
    } else {
        combo.setEditText(text);
    }
}

// LABEL=VALUE arguments up to "--"; `next` is left after the "--".
std::map<QString, QString> Assignments(int argc, char** argv, int& next) {
    std::map<QString, QString> values;
    for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
        const QString argument = QString::fromUtf8(argv[next]);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        values[argument.left(equals)] = equals < 0 ? QString() : argument.mid(equals + 1);
    }
    if (next < argc) {
        ++next;
    }
    return values;
}

bool NewEntry(CMainFrame& frame, const std::map<QString, QString>& values) {
    for (const auto& [label, value] : values) {
        if (FieldsByLabel().count(label) == 0) {
            Say("new", QStringLiteral("no field labelled ") + label);
            return false;
        }
    }
    auto missing = std::make_shared<QStringList>();
    tolva::ModalHook::Push([values, missing](QDialog& dialog) {
        QStringList shown;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            shown << label->text();
        }
        for (const auto& [label, value] : values) {
            if (!shown.contains(label)) {
                *missing << label;
            }
            const char* name = FieldsByLabel().at(label);
            if (auto* combo = Child<QComboBox>(dialog, name)) {
                Choose(*combo, value);
            } else if (auto* edit = Child<QLineEdit>(dialog, name)) {
                edit->setText(value);
            }
        }
        Click(dialog, "IDOK");
    });
    frame.OnCommand(ID_DDNS_NEW);
    for (const QString& label : *missing) {
        Say("new", QStringLiteral("the dialog shows no label ") + label);
    }
    PrintShown("new");
    return missing->isEmpty();
}

bool Settings(CMainFrame& frame, const std::map<QString, QString>& values) {
    auto missing = std::make_shared<QStringList>();
    tolva::ModalHook::Push([values, missing](QDialog& dialog) {
        for (const auto& [text, value] : values) {
            QAbstractButton* found = nullptr;
            for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
                if (button->text() == text) {
                    found = button;
                }
            }
            if (found == nullptr) {
                *missing << text;
                continue;
            }
            if (auto* box = qobject_cast<QCheckBox*>(found)) {
                box->setChecked(true);
            } else {
                found->click();
            }
            if (!value.isEmpty()) {
                Child<QLineEdit>(dialog, "IDC_SITE")->setText(value);
            }
        }
        Click(dialog, "IDOK");
    });
    frame.OnCommand(ID_SETTINGS);
    for (const QString& text : *missing) {
        Say("settings", QStringLiteral("the dialog shows nothing named ") + text);
    }
    PrintShown("settings");
    return missing->isEmpty();
}

QString Entries(CMainFrame& frame) {
    QStringList names;
    QTreeWidgetItem* root = frame.GetActiveView()->topLevelItem(0);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        names << root->child(i)->text(0);
    }
    return names.join(QLatin1Char(' '));
}

// Goes to the folder the desktop entry names and checks that it would start the Tolva that lies
// beside this driver.
bool OpenAsTheMenuDoes(const char* desktopFile) {
    QSettings entry(QString::fromUtf8(desktopFile), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    const QString exec = entry.value(QStringLiteral("Exec")).toString();
    const QString path = entry.value(QStringLiteral("Path")).toString();
    Say("open", QStringLiteral("Exec=") + exec + QStringLiteral(" Path=") + path);
    const QString tolva = QCoreApplication::applicationDirPath() + QStringLiteral("/Tolva");
    if (QFileInfo(exec).canonicalFilePath() != QFileInfo(tolva).canonicalFilePath() ||
        !QFileInfo(exec).isExecutable()) {
        Say("open", QStringLiteral("the entry does not start ") + tolva);
        return false;
    }
    if (!QDir::setCurrent(path)) {
        Say("open", QStringLiteral("cannot go to ") + path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2 || !OpenAsTheMenuDoes(argv[1])) {
        return 2;
    }
    tolva::MessageBoxHook::Enable();
    tolva::ModalHook::Enable();
    CtolvaApp theApp;
    if (!theApp.InitInstance()) {
        Say("open", QStringLiteral("the main window could not be created"));
        return 1;
    }
    PrintShown("open");
    CMainFrame& frame = *theApp.GetMainWnd();
    for (int i = 2; i < argc;) {
        const char* step = argv[i++];
        if (std::strcmp(step, "new") == 0) {
            if (!NewEntry(frame, Assignments(argc, argv, i))) {
                return 2;
            }
        } else if (std::strcmp(step, "settings") == 0) {
            if (!Settings(frame, Assignments(argc, argv, i))) {
                return 2;
            }
        } else if (std::strcmp(step, "entries") == 0) {
            Say("entries", Entries(frame));
        } else if (std::strcmp(step, "menu") == 0) {
            Say("menu", tamsel::test::OpenServiceMenu(frame));
        } else if (std::strcmp(step, "start") == 0 || std::strcmp(step, "stop") == 0) {
            frame.OnCommand(std::strcmp(step, "start") == 0 ? ID_SERVICE_START : ID_SERVICE_STOP);
            PrintShown(step);
        } else {
            Say(step, QStringLiteral("unknown step"));
            return 2;
        }
    }
    return tolva::ModalHook::UnexpectedCount() == 0 ? 0 : 3;
}
