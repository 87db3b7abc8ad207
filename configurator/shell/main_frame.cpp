#include "configurator/shell/main_frame.h"

#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>

#include "configurator/domains_core/detection_state.h"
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
// The status bar draws its message 6 pixels from the left and 12 from the right edge.
constexpr int kStatusTextMargins = 18;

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
    m_wndStatusBar->installEventFilter(this);
    connect(m_pView, &VudadiZori::entryStateChanged, this, &CMainFrame::OnEntryState);
    OnEntryState(QString());
    tolva::CreateSettingsKey();
    return 0;
}

// With no entry selected, the status bar tells what the service last found as the public
// address, read now, and its tooltip how it was found or why it was not. An entry's state is
// told with its most important fact first; the whole text is in the status bar's tooltip.
void CMainFrame::OnEntryState(const QString& status) {
    m_strEntryState = status;
    m_strStateTip = status;
    if (status.isEmpty()) {
        const tolva::DetectionTexts detection =
            tolva::DescribeDetection(tolva::ReadDetectionState());
        m_strEntryState = detection.status;
        m_strStateTip = detection.tip;
    }
    ShowEntryStateText();
}

// The state, cut to the bar's width with "…"; a detection tooltip that lacks the text then
// gets it first.
void CMainFrame::ShowEntryStateText() {
    if (m_wndStatusBar == nullptr) {
        return;
    }
    const int width = qMax(0, m_wndStatusBar->width() - kStatusTextMargins);
    const QString shown =
        QFontMetrics(m_wndStatusBar->font()).elidedText(m_strEntryState, Qt::ElideRight, width);
    QString tip = m_strStateTip;
    if (shown != m_strEntryState && !tip.contains(m_strEntryState)) {
        tip = m_strEntryState + QLatin1Char('\n') + tip;
    }
    m_wndStatusBar->setToolTip(tip.isEmpty() ? tip : tolva::FullTextTipDelegate::TipText(tip));
    m_wndStatusBar->showMessage(shown);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_wndStatusBar && event->type() == QEvent::Resize && m_bShowingState) {
        ShowEntryStateText();
    }
    return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip && m_wndStatusBar != nullptr) {
        m_bShowingState = static_cast<QStatusTipEvent*>(event)->tip().isEmpty();
        if (m_bShowingState) {
            ShowEntryStateText();
            return true;
        }
    }
    // Coming back to the window is when the service may have run a pass meanwhile: what is
    // shown is read again.
    if (event->type() == QEvent::WindowActivate && m_pView != nullptr) {
        m_pView->RefreshStates();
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
        case ID_DDNS_HISTORY:
            OnDdnsHistory();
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
