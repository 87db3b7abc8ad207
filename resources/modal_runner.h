#pragma once

#include <QDialog>
#include <deque>
#include <functional>

namespace tolva {

// Runs a dialog modally and gives its result code (QDialog::Accepted or QDialog::Rejected).
int RunModal(QDialog& dialog);

// Lets tests drive modal dialogs: once enabled, RunModal shows the dialog without a nested
// event loop and hands it to the next queued hook, which works its real controls (typing,
// clicking OK). A dialog still open when the hook returns is cancelled; with no hook queued
// the dialog is cancelled at once and counted as unexpected.
class ModalHook {
  public:
    using Hook = std::function<void(QDialog&)>;

    static void Enable();
    static void Disable();
    static bool Enabled();
    static void Push(Hook hook);
    static int Run(QDialog& dialog);
    static int RunCount() { return runCount_; }
    static int UnexpectedCount() { return unexpectedCount_; }
    static bool Pending() { return !hooks_.empty(); }

  private:
    static bool enabled_;
    static std::deque<Hook> hooks_;
    static int runCount_;
    static int unexpectedCount_;
};

}  // namespace tolva
