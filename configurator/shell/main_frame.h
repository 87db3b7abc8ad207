#pragma once

#include <QMainWindow>
#include <functional>

class CtolvaDoc;
class QMenu;
class QStatusBar;
class VudadiZori;

// The main window: the menus and accelerators, the tree view as its client area and a status
// bar that shows the selected entry's state, or with none selected the public address the
// service last found. Menu commands go to the document first, then to the frame's own handlers,
// then to the application.
class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    // Handles the application's commands (about, new document); false for any other.
    using AppCommands = std::function<bool(int id)>;

    CMainFrame(CtolvaDoc& document, AppCommands appCommands);

    // Prepares and creates the window: position and size, title, view, menus, status bar and
    // the settings key. False when the frame could not be created.
    bool Create();

    VudadiZori* GetActiveView() const { return m_pView; }
    QStatusBar* GetStatusBar() const { return m_wndStatusBar; }

    // Routes one command id.
    void OnCommand(int id);

    // Service commands, settings and help.
    void OnServiceStart();
    void OnServiceStop();
    void OnServiceInstall();
    void OnServiceRemove();
    void OnServiceTest();
    void OnSettings();
    void OnHelpPage();
    // Opens the history window of the selected entry; nothing when no entry is selected.
    void OnDdnsHistory();
    // Called each time one of the frame's menus is about to open.
    void OnInitMenuPopup(QMenu* popup);

  protected:
    // A menu item without a prompt, once the mouse leaves it, gives the status bar back to the
    // selected entry's state (as the idle message comes back in the status bar's first pane).
    // Activating the window reads the shown state again.
    bool event(QEvent* event) override;
    // A resized status bar cuts the state shown to its new width.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnEntryState(const QString& status);
    void ShowEntryStateText();
    bool PreCreateWindow();
    int OnCreate();
    void UpdateTitle();
    void WatchMenus();

    CtolvaDoc& m_document;
    AppCommands m_appCommands;
    VudadiZori* m_pView = nullptr;
    QStatusBar* m_wndStatusBar = nullptr;
    // The state shown when no menu prompt is, whole, and the status bar's tooltip with it.
    QString m_strEntryState;
    QString m_strStateTip;
    bool m_bShowingState = true;
};
