#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "configurator/domains/domain_entry.h"

namespace tolva {

// A text field of an entry holds at most this many bytes.
inline constexpr qsizetype kMaxFieldBytes = 255;
// The text of the tree's top item; the tree knows it by this text alone.
inline constexpr char kRootItemText[] = "Dynamic DNS Lists";

// The interval as typed: blanks or tabs, an optional sign, decimal digits, blanks or tabs and
// nothing else, within 32 bits. Anything else (empty text included) gives nothing.
std::optional<std::int32_t> ParseInterval(const QString& text);

// The fields of the entry dialog, for naming the one a refusal is about.
enum class EntryField {
    Name,
    Provider,
    UserId,
    Password,
    Email,
    Interval,
    Subdomain,
    Domain,
    SetPassword,
};

// The label of a field as the entry dialog shows it.
QString FieldLabel(EntryField field);

struct Refusal {
    EntryField field;
    QString message;
};

// Checks that every value of an entry reads back from the table as it was given. The domain
// value is what the chosen profile lists under the entry's domain key (nothing when the key is
// not listed). Gives the first value that would not read back, in the dialog's order.
std::optional<Refusal> CheckEntry(const CDomainEntry& entry,
                                  const std::optional<QByteArray>& domainValue);

}  // namespace tolva
