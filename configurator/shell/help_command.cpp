#include "configurator/shell/help_command.h"

#include "configurator/shell/process_starter.h"

// The build sets the host (TOLVA_HELP_HOST); a reserved name stands in until a real one exists.
#ifndef TOLVA_HELP_HOST
#define TOLVA_HELP_HOST "www.tamsel.invalid"
#endif

namespace tolva {

namespace {

constexpr char kHelpHost[] = TOLVA_HELP_HOST;
constexpr char kHelpPath[] = "/jp/tolva/index.html";
// The desktop's command that opens an address in the user's preferred browser.
constexpr char kBrowserCommand[] = "xdg-open";

}  // namespace

QString HelpPageAddress() {
    return QStringLiteral("http://") + QString::fromUtf8(kHelpHost) + QString::fromUtf8(kHelpPath);
}

void OpenHelpPage() {
    // The result is not examined: when no browser starts, nothing happens on screen.
    StartProcess({QString::fromLatin1(kBrowserCommand), {HelpPageAddress()}, {}});
}

}  // namespace tolva
