#include "configurator/domains/full_text_tip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStringList>
#include <QTextDocument>
#include <QToolTip>

namespace tolva {

bool FullTextTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QStringList parts;
    if (index.isValid() && sizeHint(option, index).width() > option.rect.width()) {
        parts.append(index.data(Qt::DisplayRole).toString());
    }
    if (const QString own = index.data(Qt::ToolTipRole).toString(); !own.isEmpty()) {
        parts.append(own);
    }
    if (parts.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPos(), TipText(parts.join(QLatin1Char('\n'))),
                           view->viewport(), option.rect);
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
