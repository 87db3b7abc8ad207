#pragma once

#include <QStyledItemDelegate>

namespace tolva {

// Draws items as usual and, when the mouse rests on an item, shows as a tooltip its whole text
// when the view is too narrow and cuts it short ("…"), followed by the item's own tooltip text
// when it has one.
class FullTextTipDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The tooltip shown for a text: the text itself, never read as markup, blanks kept.
    static QString TipText(const QString& text);
};

}  // namespace tolva
