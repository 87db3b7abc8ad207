// The main frame's service, settings, history and help commands, and the menu state kept up to date
// each time a menu opens.
#include <QMenu>
#include <QTreeWidgetItem>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/help_command.h"
#include "configurator/shell/history_dlg.h"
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

// The entries the service sends, in the table's order, tell its skipped lines apart.
void CMainFrame::OnDdnsHistory() {
    QTreeWidgetItem* item = m_pView != nullptr ? m_pView->GetSelectedItem() : nullptr;
    const CDomainEntry* entry =
        item != nullptr ? m_document.EntryOfItemText(item->text(0)) : nullptr;
    if (entry == nullptr) {
        return;
    }
    QList<tolva::WalkedEntry> walked;
    for (int i = 0; i < m_document.m_nCount; ++i) {
        const CDomainEntry& each = *m_document.m_pEntry[i];
        if (each.nAuto != 0) {
            walked.append({each.szName, each.szProvider, each.szAddresses == kIPv4AndIPv6});
        }
    }
    tolva::OpenHistoryWindow(this, tolva::HistorySourceFor(*entry, walked));
}

// Every item has a handler, so nothing else needs enabling; the service items follow the
// service's state, read afresh each time.
void CMainFrame::OnInitMenuPopup(QMenu* popup) {
    if (popup != nullptr) {
        tolva::SetServiceMenuState(*popup, tolva::QueryServiceState(tolva::kServiceName));
    }
}
