// The main frame's service, settings and help commands, and the menu state kept up to date
// each time a menu opens.
#include <QMenu>

#include "configurator/shell/help_command.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/service_commands.h"
#include "configurator/shell/service_menu_state.h"
#include "configurator/shell/settings_command.h"

void CMainFrame::OnServiceStart() {
    tolva::RunServiceStart(this);
}

void CMainFrame::OnServiceStop() {
    tolva::RunServiceStop(this);
}

void CMainFrame::OnServiceInstall() {
    tolva::RunServiceInstall(this);
}

void CMainFrame::OnServiceRemove() {
    tolva::RunServiceRemove(this);
}

void CMainFrame::OnServiceTest() {
    tolva::RunServiceTest(this);
}

void CMainFrame::OnSettings() {
    tolva::RunSettingsCommand(this);
}

void CMainFrame::OnHelpPage() {
    tolva::OpenHelpPage(this);
}

// Every item has a handler, so nothing else needs enabling; the service items follow the
// service's state, read afresh each time.
void CMainFrame::OnInitMenuPopup(QMenu* popup) {
    if (popup != nullptr) {
        tolva::SetServiceMenuState(*popup, tolva::QueryServiceState(tolva::kServiceName));
    }
}
