#include "configurator/domains/drop_down_combo.h"

#include <QLineEdit>

DropDownCombo::DropDownCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void DropDownCombo::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

void DropDownCombo::AddSorted(const QString& text) {
    int index = count();
    for (int i = 0; i < count(); ++i) {
        if (QString::compare(itemText(i), text, Qt::CaseInsensitive) > 0) {
            index = i;
            break;
        }
    }
    const QString shown = currentText();
    const int current = currentIndex();
    insertItem(index, text);
    // Adding to a list must not choose an item for the user.
    setCurrentIndex(current < 0 ? -1 : (current >= index ? current + 1 : current));
    setEditText(shown);
}

void DropDownCombo::Empty() {
    clear();
    clearEditText();
}
