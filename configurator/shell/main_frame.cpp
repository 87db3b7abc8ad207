#include "configurator/shell/main_frame.h"

#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>

#include "configurator/domains/detection_state.h"
#include "configurator/domains/full_text_tip.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/settings_key.h"
#include "resources/bitmaps.h"
#include "resources/menus.h"
#include "resources/resource_ids.h"

namespace {

// The first window's place and size, in pixels.
constexpr int kInitialX = 100;
constexpr int kInitialY = 100;
constexpr int kInitialWidth = 200;
constexpr int kInitialHeight = 300;

}  // namespace

CMainFrame::CMainFrame(CtolvaDoc& document, AppCommands appCommands)
    : m_document(document), m_appCommands(std::move(appCommands)) {
    setObjectName(QStringLiteral("CMainFrame"));
}

bool CMainFrame::Create() {
    return PreCreateWindow() && OnCreate() == 0;
}

bool CMainFrame::PreCreateWindow() {
    move(kInitialX, kInitialY);
    resize(kInitialWidth, kInitialHeight);
    setWindowIcon(tolva::ApplicationIcon());
    UpdateTitle();
    connect(&m_document, &CtolvaDoc::titleChanged, this, &CMainFrame::UpdateTitle);
    return true;
}

int CMainFrame::OnCreate() {
    m_pView = new VudadiZori(&m_document, this);
    setCentralWidget(m_pView);
    connect(m_pView, &VudadiZori::commandChosen, this, &CMainFrame::OnCommand);
    connect(m_pView, &VudadiZori::popupAboutToShow, this, &CMainFrame::OnInitMenuPopup);
    const tolva::CommandSink sink = [this](int id) { OnCommand(id); };
    tolva::BuildMainMenu(*menuBar(), sink);
    tolva::AddAccelerators(*this, sink);
    WatchMenus();
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("AFX_IDW_STATUS_BAR"));
    m_wndStatusBar->setSizeGripEnabled(false);
    setStatusBar(m_wndStatusBar);
    connect(m_pView, &VudadiZori::entryStateChanged, this, &CMainFrame::OnEntryState);
    OnEntryState(QString());
    tolva::CreateSettingsKey();
    return 0;
}

// With no entry selected, the status bar tells what the service last found as the public
// address, read now, and its tooltip how it was found or why it was not. An entry's state has
// its tooltip on the entry's item.
void CMainFrame::OnEntryState(const QString& status) {
    m_strEntryState = status;
    QString tip;
    if (status.isEmpty()) {
        const tolva::DetectionTexts detection =
            tolva::DescribeDetection(tolva::ReadDetectionState());
        m_strEntryState = detection.status;
        tip = tolva::FullTextTipDelegate::TipText(detection.tip);
    }
    if (m_wndStatusBar != nullptr) {
        m_wndStatusBar->setToolTip(tip);
        m_wndStatusBar->showMessage(m_strEntryState);
    }
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip && m_wndStatusBar != nullptr &&
        static_cast<QStatusTipEvent*>(event)->tip().isEmpty()) {
        m_wndStatusBar->showMessage(m_strEntryState);
        return true;
    }
    // Coming back to the window is when the service may have run a pass meanwhile: what is
    // shown is read again.
    if (event->type() == QEvent::WindowActivate && m_pView != nullptr) {
        m_pView->ShowEntryState(m_pView->GetSelectedItem());
    }
    return QMainWindow::event(event);
}

// The title is the window title, " - " and the document's title.
void CMainFrame::UpdateTitle() {
    setWindowTitle(QString::fromUtf8(kAppTitle) + QStringLiteral(" - ") + m_document.GetTitle());
}

void CMainFrame::WatchMenus() {
    const auto menus = menuBar()->findChildren<QMenu*>();
    for (QMenu* menu : menus) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnInitMenuPopup(menu); });
    }
}

void CMainFrame::OnCommand(int id) {
    if (m_document.OnCommand(id)) {
        return;
    }
    switch (id) {
        case ID_SERVICE_START:
            OnServiceStart();
            return;
        case ID_SERVICE_STOP:
            OnServiceStop();
            return;
        case ID_SERVICE_INSTALL:
            OnServiceInstall();
            return;
        case ID_SERVICE_REMOVE:
            OnServiceRemove();
            return;
        case ID_SERVICE_TEST:
            OnServiceTest();
            return;
        case ID_SETTINGS:
            OnSettings();
            return;
        case ID_HELP_PAGE:
            OnHelpPage();
            return;
        case ID_APP_EXIT:
            close();
            return;
        default:
            // The open, save, edit and pane accelerators have no handler.
            if (m_appCommands) {
                m_appCommands(id);
            }
            return;
    }
}
