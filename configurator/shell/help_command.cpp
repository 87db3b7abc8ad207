#include "configurator/shell/help_command.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "configurator/shell/process_starter.h"
#include "resources/message_box.h"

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
// Names under this reserved top-level domain never exist (RFC 6761).
constexpr char kReservedDomain[] = ".invalid";

constexpr char kNoHelpPage[] =
    "ヘルプのページが用意されていないため\nヘルプを表示できませんでした。";
constexpr char kNoBrowserCommand[] =
    "ブラウザを開くコマンド(xdg-open)が起動できないため\nヘルプを表示できませんでした。";
constexpr char kBrowserFailed[] =
    "ブラウザが開けなかったため\nヘルプを表示できませんでした。(xdg-open: %1)";

void Tell(QWidget* parent, const QString& text) {
    ShowMessage(parent, text, QMessageBox::Ok, QMessageBox::Warning);
}

}  // namespace

QString HelpPageAddress() {
    return QStringLiteral("http://") + QString::fromUtf8(kHelpHost) + QString::fromUtf8(kHelpPath);
}

void OpenHelpPage(QWidget* parent) {
    const QString address = HelpPageAddress();
    if (QUrl(address).host().endsWith(QLatin1String(kReservedDomain), Qt::CaseInsensitive)) {
        Tell(parent, QString::fromUtf8(kNoHelpPage));
        return;
    }
    OpenHelpAddress(parent, address);
}

void OpenHelpAddress(QWidget* parent, const QString& address) {
    const QPointer<QWidget> owner(parent);
    const bool started =
        StartProcess({QString::fromLatin1(kBrowserCommand), {address}, {}, [owner](int exitCode) {
                          Tell(owner, QString::fromUtf8(kBrowserFailed).arg(exitCode));
                      }});
    if (!started) {
        Tell(parent, QString::fromUtf8(kNoBrowserCommand));
    }
}

}  // namespace tolva
