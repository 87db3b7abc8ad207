#include "configurator/shell/tolva_app.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/about_dlg.h"
#include "configurator/shell/main_frame.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"

namespace {

// Where the per-user settings of the program live (the last part is the application title).
constexpr char kRegistryKey[] = "Local AppWizard-Generated Applications";
// File and product version.
constexpr char kVersion[] = "1.0.0.0";
// The toolkit's own translations (Debian package qt6-translations-l10n).
constexpr char kToolkitCatalogue[] = "qtbase";

}  // namespace

CtolvaApp::CtolvaApp() = default;

CtolvaApp::~CtolvaApp() {
    // The window and its view go before the document they show.
    m_pMainWnd.reset();
    m_pDocument.reset();
}

// The interface is Japanese by design, whatever the user's locale: the texts the toolkit draws
// itself (message-box buttons, the text fields' context menu) are shown in Japanese as well.
// Without the translations installed they stay in English.
void CtolvaApp::LoadToolkitTranslations() {
    if (m_pToolkitTranslator) {
        return;
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan),
                         QString::fromLatin1(kToolkitCatalogue), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get())) {
        m_pToolkitTranslator = std::move(translator);
    }
}

bool CtolvaApp::InitInstance() {
    LoadToolkitTranslations();
    QCoreApplication::setOrganizationName(QString::fromLatin1(kRegistryKey));
    QCoreApplication::setApplicationName(QString::fromUtf8(kAppTitle));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    m_pDocument = std::make_unique<CtolvaDoc>();
    if (!m_pDocument->OnNewDocument()) {
        return false;
    }
    m_pMainWnd =
        std::make_unique<CMainFrame>(*m_pDocument, [this](int id) { return OnCommand(id); });
    if (!m_pMainWnd->Create()) {
        return false;
    }
    m_pMainWnd->GetActiveView()->OnInitialUpdate();
    m_pMainWnd->show();
    return true;
}

bool CtolvaApp::OnCommand(int id) {
    switch (id) {
        case ID_APP_ABOUT:
            OnAppAbout();
            return true;
        case ID_FILE_NEW:
            OnFileNew();
            return true;
        default:
            return false;
    }
}

// The about box belongs to the main window: it opens over it and shows its icon.
void CtolvaApp::OnAppAbout() {
    CAboutDlg aboutDlg(m_pMainWnd.get());
    tolva::RunModal(aboutDlg);
}

void CtolvaApp::OnFileNew() {
    if (m_pDocument->OnNewDocument() && m_pMainWnd) {
        m_pMainWnd->GetActiveView()->OnInitialUpdate();
    }
}
