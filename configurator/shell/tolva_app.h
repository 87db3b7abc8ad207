#pragma once

#include <QObject>
#include <memory>

class CMainFrame;
class CtolvaDoc;
class QTranslator;

// The application: creates the document, the main window and its view at start-up, and
// handles the about and new-document commands.
class CtolvaApp : public QObject {
    Q_OBJECT

  public:
    CtolvaApp();
    ~CtolvaApp() override;

    // Start-up: the toolkit's own texts in Japanese, per-user settings, document, frame and view,
    // the view's first update, then the main window is shown. False when the window could not
    // be created.
    bool InitInstance();

    void OnAppAbout();
    // Re-creates the (single) document's state: it keeps the list and the tree as they are.
    void OnFileNew();

    CMainFrame* GetMainWnd() const { return m_pMainWnd.get(); }
    CtolvaDoc* GetDocument() const { return m_pDocument.get(); }

  private:
    bool OnCommand(int id);
    void LoadToolkitTranslations();

    std::unique_ptr<CtolvaDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<QTranslator> m_pToolkitTranslator;
};
