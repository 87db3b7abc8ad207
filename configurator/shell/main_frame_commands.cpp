// The main frame's service, settings and help commands, and the menu state kept up to date
// each time a menu opens.
#include <QMenu>

#include "configurator/shell/main_frame.h"

void CMainFrame::OnServiceStart() {}

void CMainFrame::OnServiceStop() {}

void CMainFrame::OnServiceInstall() {}

void CMainFrame::OnServiceRemove() {}

void CMainFrame::OnServiceTest() {}

void CMainFrame::OnSettings() {}

void CMainFrame::OnHelpPage() {}

void CMainFrame::OnInitMenuPopup(QMenu* /*popup*/) {}
