// Drives Tolva's service menu through the real main frame and the real service-manager layer
// (no stand-in for systemd), for the system test that boots a real systemd. Runs offscreen;
// message boxes are recorded instead of shown.
//
// usage: tolva_service_driver COMMAND...   (run in order, one output line each)
//   menu                          "menu: S P I R T", the service items start, stop, install,
//                                 remove, test as 1 (enabled) or 0 (greyed) when the menu opens
//   install | start | stop | remove
//                                 the frame's command, as the menu routes it (whatever the
//                                 menu shows); "<command>: <text>" per message box shown (line
//                                 breaks as "\n"), or "<command>: (nothing shown)"
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "configurator/domains/tolva_doc.h"
#include "configurator/shell/main_frame.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/resource_ids.h"

namespace {

constexpr int kServiceItems[] = {ID_SERVICE_START, ID_SERVICE_STOP, ID_SERVICE_INSTALL,
                                 ID_SERVICE_REMOVE, ID_SERVICE_TEST};

struct Command {
    const char* name;
    int id;
};

constexpr Command kCommands[] = {
    {"install", ID_SERVICE_INSTALL},
    {"start", ID_SERVICE_START},
    {"stop", ID_SERVICE_STOP},
    {"remove", ID_SERVICE_REMOVE},
};

// Opens the service popup as the user would, so that its items are set from the service state.
QString MenuState(CMainFrame& frame) {
    QMenu* menu = frame.findChild<QMenu*>(QStringLiteral("menuService"));
    if (menu == nullptr) {
        return QStringLiteral("(no service menu)");
    }
    menu->popup(QPoint(0, 0));
    menu->hide();
    QStringList items;
    for (int id : kServiceItems) {
        QAction* action = tolva::FindCommandAction(frame, id);
        items << (action != nullptr && action->isEnabled() ? QStringLiteral("1")
                                                           : QStringLiteral("0"));
    }
    return items.join(QLatin1Char(' '));
}

void PrintShown(const char* command) {
    const auto& shown = tolva::MessageBoxHook::Shown();
    if (shown.empty()) {
        std::printf("%s: (nothing shown)\n", command);
    }
    for (const tolva::ShownMessage& message : shown) {
        QString text = message.text;
        text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        std::printf("%s: %s\n", command, text.toUtf8().constData());
    }
}

// Runs one command; false for an unknown one.
bool Run(CMainFrame& frame, const char* command) {
    tolva::MessageBoxHook::Clear();
    if (std::strcmp(command, "menu") == 0) {
        std::printf("menu: %s\n", MenuState(frame).toUtf8().constData());
        return true;
    }
    for (const Command& known : kCommands) {
        if (std::strcmp(command, known.name) == 0) {
            frame.OnCommand(known.id);
            PrintShown(command);
            return true;
        }
    }
    std::printf("unknown command %s\n", command);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tolva::MessageBoxHook::Enable();
    CtolvaDoc document;
    CMainFrame frame{document, {}};
    if (!frame.Create()) {
        std::printf("the main frame could not be created\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (!Run(frame, argv[i])) {
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
