#pragma once

#include <QString>

class QWidget;

namespace tolva {

// The help page on the maker's web site: "http://", the host chosen when building, and the
// page's path.
QString HelpPageAddress();

// Opens the help page in the user's browser through xdg-open, the address as its one argument.
// The user is told, over `parent`, when it cannot be shown: a build whose help host is still the
// reserved stand-in has no page to show, xdg-open cannot be started, or it ends with a failure
// (no browser it could start). Whether the site itself answers cannot be known here.
void OpenHelpPage(QWidget* parent);

// Opens an address as OpenHelpPage does, telling the user when the browser cannot be started.
void OpenHelpAddress(QWidget* parent, const QString& address);

}  // namespace tolva
