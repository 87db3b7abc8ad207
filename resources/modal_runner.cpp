#include "resources/modal_runner.h"

namespace tolva {

bool ModalHook::enabled_ = false;
std::deque<ModalHook::Hook> ModalHook::hooks_;
int ModalHook::runCount_ = 0;
int ModalHook::unexpectedCount_ = 0;

int RunModal(QDialog& dialog) {
    if (ModalHook::Enabled()) {
        return ModalHook::Run(dialog);
    }
    return dialog.exec();
}

void ModalHook::Enable() {
    enabled_ = true;
}

void ModalHook::Disable() {
    enabled_ = false;
    hooks_.clear();
    runCount_ = 0;
    unexpectedCount_ = 0;
}

bool ModalHook::Enabled() {
    return enabled_;
}

void ModalHook::Push(Hook hook) {
    hooks_.push_back(std::move(hook));
}

int ModalHook::Run(QDialog& dialog) {
    ++runCount_;
    if (hooks_.empty()) {
        ++unexpectedCount_;
        return QDialog::Rejected;
    }
    Hook hook = std::move(hooks_.front());
    hooks_.pop_front();
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    hook(dialog);
    if (dialog.isVisible()) {
        dialog.reject();
        return QDialog::Rejected;
    }
    return dialog.result();
}

}  // namespace tolva
