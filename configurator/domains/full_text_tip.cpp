#include "configurator/domains/full_text_tip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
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

// Plain text shows on one line unless it is wider than the screen; a text that would be taken
// for markup is escaped and kept on one line as well.
QString FullTextTipDelegate::TipText(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace tolva
