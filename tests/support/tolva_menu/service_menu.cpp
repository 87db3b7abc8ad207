/*
 * Turns the frame's service actions into a line of flags; the opening variant first shows and
 * hides the menu, so slots on aboutToShow can refresh those flags.
 */
#include "tests/support/tolva_menu/service_menu.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QWidget>

#include "resources/menus.h"
#include "resources/resource_ids.h"

namespace tamsel::test {

QString ServiceMenuItems(const QWidget& root) {
    QStringList items;
    for (int id : {ID_SERVICE_START, ID_SERVICE_STOP, ID_SERVICE_INSTALL, ID_SERVICE_REMOVE,
                   ID_SERVICE_TEST}) {
        const QAction* action = tolva::FindCommandAction(root, id);
        // A missing action counts as 0, so it reads the same as a greyed one.
        items << (action != nullptr && action->isEnabled() ? QStringLiteral("1")
                                                           : QStringLiteral("0"));
    }
    return items.join(QLatin1Char(' '));
}

QString OpenServiceMenu(QWidget& root) {
    QMenu* menu = root.findChild<QMenu*>(QStringLiteral("menuService"));
    if (menu == nullptr) {
        return QStringLiteral("(no service menu)");
    }
    // Unlike exec, popup returns without waiting for a choice, so hide can follow directly.
    menu->popup(QPoint(0, 0));
    menu->hide();
    return ServiceMenuItems(root);
}

}  // namespace tamsel::test
