#pragma once

#include <QByteArray>
#include <QDialog>
#include <QProcess>
#include <QString>

#include "resources/dialog_units.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// Runs the service program's address check ("zorvic -query") and shows its output lines as they
// come, then a last line that says whether an address was found. The check runs with the
// service's saved settings, in the program's folder, without a shell and without blocking the
// window; closing the dialog ends a check that is still running. Only so much of the output is
// kept, so a program that writes without end cannot fill the memory.
class CQueryDlg : public QDialog {
    Q_OBJECT

  public:
    // At most this much of the output is shown.
    static constexpr qsizetype kOutputLimit = 64 * 1024;

    explicit CQueryDlg(QString program, QWidget* pParent = nullptr);
    ~CQueryDlg() override;
    CQueryDlg(const CQueryDlg&) = delete;
    CQueryDlg& operator=(const CQueryDlg&) = delete;

    // Starts the check; what follows is shown from the event loop.
    void Start();
    bool Running() const { return process_.state() != QProcess::NotRunning; }

  public slots:
    void done(int result) override;

  protected:
    // A dialog that runs the check first and then more below it: its own title and intro, and
    // `extraHeight` dialog units between the check's last line and the close button, from
    // kExtraTop down, for the items it places itself with Units().
    static constexpr int kExtraTop = 145;
    CQueryDlg(QString program, QWidget* pParent, const char* title, const char* intro,
              int extraHeight);
    // Called once when the check has ended, however it ended (also when it could not start).
    virtual void CheckEnded() {}
    const tolva::DialogUnits& Units() const { return units_; }
    QPushButton* CloseButton() const { return close_; }

  private:
    void CreateItems(const char* title, const char* intro, int extraHeight);
    void OnOutput();
    void OnFinished(int exitCode, QProcess::ExitStatus how);
    void OnError(QProcess::ProcessError error);
    void ShowLines(const QByteArray& bytes);
    void Finish(const QString& text);
    void Stop();

    QString program_;
    tolva::DialogUnits units_;
    QProcess process_;
    QPlainTextEdit* output_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* close_ = nullptr;
    QByteArray pending_;  // the start of a line whose end has not come yet
    QByteArray tail_;     // the output's last bytes, for its last line
    qsizetype shown_ = 0;
    bool cut_ = false;
    bool finished_ = false;
};
