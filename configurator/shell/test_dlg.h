#pragma once

#include <QDateTime>
#include <QTimer>

#include "configurator/shell/query_dlg.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The service menu's test: first the address check of CQueryDlg ("zorvic -query": which address
// the service would register), then a pass asked of the running service through its trigger
// socket, and the lines that pass writes to the activity log as they come. Everything runs with
// the user's own rights and the service is never stopped. When no pass can be asked, the
// dialog says why: the service is stopped (with a button that runs the start command), not
// installed, between states, out of reach, or the user's connection would not count; when
// logging is off, that the pass was asked but cannot be shown.
class CTestDlg : public CQueryDlg {
    Q_OBJECT

  public:
    // How often the log is read again while the dialog is open.
    static constexpr int kLogPollMs = 1000;

    explicit CTestDlg(QString program, QWidget* pParent = nullptr);

    // Asks the service for a pass, or says why it cannot; the check's end calls it.
    void AskForPass();
    QString StatusText() const;

  protected:
    void CheckEnded() override;

  private:
    void CreateTestItems();
    void OnStartService();
    // Shows the log lines stamped from `since` on, read again every kLogPollMs.
    void FollowLog(const QDateTime& since, const char* askedText);
    void ShowLog();

    QLabel* status_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPushButton* start_ = nullptr;
    QTimer logTimer_;
    QDateTime logSince_;
    qsizetype logLinesShown_ = 0;
};
