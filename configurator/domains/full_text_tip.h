#pragma once

#include <QStyledItemDelegate>

namespace tolva {

// Draws items as usual and, when the mouse rests on an item whose text is cut short ("…")
// because the view is too narrow, shows the whole text as a tooltip.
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
