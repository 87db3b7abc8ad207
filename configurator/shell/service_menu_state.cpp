#include "configurator/shell/service_menu_state.h"

#include <QAction>
#include <QMenu>

#include "resources/menus.h"
#include "resources/resource_ids.h"

namespace tolva {

namespace {

// Which of the four items a state enables.
struct ServiceItems {
    bool start;
    bool stop;
    bool install;
    bool remove;
};

ServiceItems ItemsFor(int state) {
    switch (state) {
        case 0:
            return {true, false, false, true};
        case 1:
            return {false, true, false, true};
        default:
            return {false, false, true, false};
    }
}

void Apply(QMenu& popup, const ServiceItems& items) {
    const auto actions = popup.actions();
    for (QAction* action : actions) {
        if (QMenu* nested = action->menu()) {
            Apply(*nested, items);
            continue;
        }
        switch (CommandIdOf(action)) {
            case ID_SERVICE_START:
                action->setEnabled(items.start);
                break;
            case ID_SERVICE_STOP:
                action->setEnabled(items.stop);
                break;
            case ID_SERVICE_INSTALL:
                action->setEnabled(items.install);
                break;
            case ID_SERVICE_REMOVE:
                action->setEnabled(items.remove);
                break;
            default:
                break;
        }
    }
}

}  // namespace

void SetServiceMenuState(QMenu& popup, int state) {
    Apply(popup, ItemsFor(state));
}

}  // namespace tolva
