#include "resources/message_box.h"

#include "resources/resource_ids.h"

namespace tolva {

bool MessageBoxHook::enabled_ = false;
std::deque<QMessageBox::StandardButton> MessageBoxHook::answers_;
std::vector<ShownMessage> MessageBoxHook::shown_;

namespace {

QString Caption(const QString& caption) {
    return caption.isEmpty() ? QString::fromUtf8(kAppTitle) : caption;
}

}  // namespace

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::Icon icon, const QString& caption) {
    auto box = std::make_unique<QMessageBox>(icon, Caption(caption), text, buttons, parent);
    // The texts are the program's own: never read as markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::Icon icon, const QString& caption) {
    if (MessageBoxHook::Enabled()) {
        MessageBoxHook::Record({Caption(caption), text, buttons, icon});
        return MessageBoxHook::TakeAnswer(buttons);
    }
    const std::unique_ptr<QMessageBox> box = CreateMessageBox(parent, text, buttons, icon, caption);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

void MessageBoxHook::Enable() {
    enabled_ = true;
}

void MessageBoxHook::Disable() {
    enabled_ = false;
    Clear();
}

bool MessageBoxHook::Enabled() {
    return enabled_;
}

void MessageBoxHook::SetNextAnswer(QMessageBox::StandardButton answer) {
    answers_.push_back(answer);
}

QMessageBox::StandardButton MessageBoxHook::TakeAnswer(QMessageBox::StandardButtons buttons) {
    if (!answers_.empty()) {
        const auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    for (int bit = 1; bit != 0; bit <<= 1) {
        if (buttons.testFlag(static_cast<QMessageBox::StandardButton>(bit))) {
            return static_cast<QMessageBox::StandardButton>(bit);
        }
    }
    return QMessageBox::NoButton;
}

void MessageBoxHook::Record(const ShownMessage& message) {
    shown_.push_back(message);
}

const std::vector<ShownMessage>& MessageBoxHook::Shown() {
    return shown_;
}

void MessageBoxHook::Clear() {
    answers_.clear();
    shown_.clear();
}

}  // namespace tolva
