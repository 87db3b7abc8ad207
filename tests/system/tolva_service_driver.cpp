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
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "configurator/domains/tolva_doc.h"
#include "configurator/shell/main_frame.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/resource_ids.h"
#include "tests/support/tolva_menu/service_menu.h"

namespace {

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
        std::printf("menu: %s\n", tamsel::test::OpenServiceMenu(frame).toUtf8().constData());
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
