#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "configurator/domains_core/domain_entry.h"

namespace tolva {

// The service holds a refused (or paused) entry back only while the entry's table lines are the
// ones it refused: its record keeps their fingerprint, keyed by a secret only root reads. Tolva
// cannot compute that fingerprint, so it remembers for itself, per user and base folder, a digest
// of what the entry held when the table had not been written since the refusal; an entry that
// differs from that digest later (in this run or after a restart) is no longer held.
inline constexpr char kRefusalMemoryFile[] = "refused-entries.ini";

// Whether `entry` is known to have changed since the refusal that came at `refusedAt`.
// `tableModified` is when ddns.tbl was last written: when not after the refusal, the entry as it
// stands is the one refused and is remembered as such. With no such memory, `changedThisRun`
// (when this run last saved a change of the entry) decides.
bool ChangedSinceRefusal(const CDomainEntry& entry, const QDateTime& refusedAt,
                         const std::optional<QDateTime>& tableModified,
                         const std::optional<QDateTime>& changedThisRun);

// The same for the registration the service made at `registeredAt` (its address cache's time):
// the service keeps a fingerprint of what it registered and sends an entry that differs from it
// at the next pass. Remembered apart from the refusals, in the same file.
bool ChangedSinceRegistration(const CDomainEntry& entry, const QDateTime& registeredAt,
                              const std::optional<QDateTime>& tableModified,
                              const std::optional<QDateTime>& changedThisRun);

// The file the memory is kept in: below the user's data folder.
QString RefusalMemoryPath();

}  // namespace tolva
