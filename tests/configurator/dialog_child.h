#pragma once
// The control of a dialog the tests drive, found by its object name; a missing control ends the
// test run at once, naming it.

#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace tolva::test {

template <typename T>
T& Child(const QWidget& dlg, const char* name) {
    T* child = dlg.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        qFatal("no control %s", name);
    }
    return *child;
}

}  // namespace tolva::test
