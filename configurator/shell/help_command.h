#pragma once

#include <QString>

namespace tolva {

// The help page on the maker's web site: "http://", the host chosen when building, and the
// page's path.
QString HelpPageAddress();

// Opens the help page in the user's browser through xdg-open, the address as its one argument.
// Nothing is shown when the browser cannot be started.
void OpenHelpPage();

}  // namespace tolva
