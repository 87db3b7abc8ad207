#pragma once

class QMenu;

namespace tolva {

// Enables or greys the start, stop, install and remove items that the popup holds (in nested
// popups too) by the service's state: stopped (0) start and remove; running (1) stop and
// remove; any other state (-1) install alone. Other items are left as they are.
void SetServiceMenuState(QMenu& popup, int state);

}  // namespace tolva
