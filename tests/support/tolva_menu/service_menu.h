#pragma once
// Tolva's service menu as a user sees it: which of its items are enabled.

#include <QString>

class QWidget;

namespace tamsel::test {

// The service items start, stop, install, remove and test of the frame `root`, as
// "S P I R T" with 1 for an enabled item and 0 for a greyed one.
QString ServiceMenuItems(const QWidget& root);

// Opens the service popup as the user would, so that its items are set from the service state,
// closes it again and gives ServiceMenuItems; "(no service menu)" when the frame has none.
QString OpenServiceMenu(QWidget& root);

}  // namespace tamsel::test
