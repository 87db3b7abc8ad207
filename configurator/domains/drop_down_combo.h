#pragma once

#include <QComboBox>

// An editable combo box that tells when its list is about to drop down, so that its owner can
// refill it first, and that keeps its list sorted as items are added.
class DropDownCombo : public QComboBox {
    Q_OBJECT

  public:
    explicit DropDownCombo(QWidget* parent = nullptr);

    void showPopup() override;

    // Adds an item at its place in the list (letter case ignored; equal items keep their order).
    void AddSorted(const QString& text);

    // Empties the list and the text shown.
    void Empty();

  signals:
    void dropDown();
};
