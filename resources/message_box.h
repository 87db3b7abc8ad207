#pragma once

#include <QMessageBox>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

class QWidget;

namespace tolva {

// A message box as the user sees it: text, caption, buttons and icon.
struct ShownMessage {
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
};

// Shows a modal message box (captioned with the application title unless told otherwise) and
// gives the button pressed.
QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::Icon icon = QMessageBox::NoIcon,
                                        const QString& caption = QString());

// The message box ShowMessage runs, built but not run (for pictures of it).
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::Icon icon, const QString& caption);

// Lets tests answer message boxes: once enabled, no box is shown; each one is recorded and
// answered with the next queued answer, or with its first button when none is queued.
class MessageBoxHook {
  public:
    static void Enable();
    static void Disable();
    static bool Enabled();
    static void SetNextAnswer(QMessageBox::StandardButton answer);
    static QMessageBox::StandardButton TakeAnswer(QMessageBox::StandardButtons buttons);
    static void Record(const ShownMessage& message);
    static const std::vector<ShownMessage>& Shown();
    static void Clear();

  private:
    static bool enabled_;
    static std::deque<QMessageBox::StandardButton> answers_;
    static std::vector<ShownMessage> shown_;
};

}  // namespace tolva
