#pragma once

#include <QByteArray>

#include "configurator/domains_core/domain_entry.h"

namespace tolva {

// The four lines of one record: name; e-mail; provider, auto flag, interval, subdomain and
// settings password each followed by a blank, then the domain value; user ID and password.
QByteArray FormatRecord(const CDomainEntry& entry, const QByteArray& domainValue);

}  // namespace tolva
