#include "configurator/domains/full_text_tip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

namespace tolva {

bool FullTextTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    if (index.isValid() && sizeHint(option, index).width() > option.rect.width()) {
        QToolTip::showText(event->globalPos(), TipText(index.data(Qt::DisplayRole).toString()),
                           view->viewport(), option.rect);
    } else {
        QToolTip::hideText();
    }
    return true;
}

QString FullTextTipDelegate::TipText(const QString& text) {
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace tolva
