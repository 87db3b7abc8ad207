#pragma once

#include <QIcon>

#include "configurator/domains_core/state_texts.h"

namespace tolva {

// The mark an entry's item shows for its condition: a small coloured sign drawn at every size
// the view asks for (so it stays sharp at a scale of 2), the same icon object for each call.
const QIcon& MarkIcon(EntryCondition condition);

}  // namespace tolva
