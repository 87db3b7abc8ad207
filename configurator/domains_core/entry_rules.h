#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "configurator/domains_core/domain_entry.h"
#include "configurator/domains_core/line_reader.h"

namespace tolva {

// What the service reads of an entry, counted in bytes of the table's text (the locale's
// encoding). A field over its limit would not reach the provider as written.
inline constexpr qsizetype kNameBytes = 254;         // display name
inline constexpr qsizetype kServicePathBytes = 255;  // whole path of the cache file and profile
inline constexpr qsizetype kWordBytes = 127;  // e-mail, subdomain, settings password, domain value
inline constexpr qsizetype kCredentialBytes = 189;  // user ID, ":" and password together
// The domain key is held by the configurator alone (the table stores its value); it keeps the
// size of the design's text fields.
inline constexpr qsizetype kDomainKeyBytes = 255;

// The folders the service finds an entry's files in, below its base folder.
inline constexpr char kCacheFolderPrefix[] = "gip/";
inline constexpr char kProfileFolderPrefix[] = "tbl/";
inline constexpr char kProfileSuffix[] = ".ini";

// The text of the tree's top item; the tree knows it by this text alone.
inline constexpr char kRootItemText[] = "Dynamic DNS Lists";

// Where the service reads an entry: its base folder (ending with "/", or empty for the current
// folder), under which the cache file and the profile are counted, and the longest table line.
struct EntryLimits {
    QByteArray baseFolder;
    qsizetype lineBytes = kLineBytes;
};

// The limits for the configurator's working folder, which is the folder the service shares the
// table with.
EntryLimits LimitsForWorkingFolder();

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

// How many characters must go from the end of a text (bytes in the locale's encoding) for it to
// lose at least `excess` bytes: what a user can act on, where a count of bytes is hard to judge
// in text of several bytes per character.
qsizetype CharactersToRemove(const QByteArray& text, qsizetype excess);

// Checks the limits alone: every field within the bytes the service reads of it, the cache file
// and the profile path within the service's path limit, counted under the limits' base folder.
// `domainValue` is the value the table stores for the domain. Gives the first field over its
// limit, in the dialog's order.
std::optional<Refusal> CheckFieldLimits(const CDomainEntry& entry, const QByteArray& domainValue,
                                        const EntryLimits& limits);

// Limits of a host name: each label between dots, and the whole name.
inline constexpr qsizetype kHostLabelChars = 63;
inline constexpr qsizetype kHostNameChars = 253;

// Checks a domain the user typed for a provider whose domains are the user's own: a host name
// of letters, digits and hyphens in labels of 1 to 63 characters joined by dots, at most 253
// characters, no label beginning or ending with a hyphen. A name in other letters (a Japanese
// domain) is refused with its ASCII form, which the provider's own pages show as well.
std::optional<Refusal> CheckHostName(const QString& domain);

// A typed domain as the table stores it: a host name (above) within the bytes the service reads
// of a domain value (kWordBytes).
std::optional<Refusal> CheckTypedDomain(const QString& domain);

// Checks that every value of an entry reads back from the table as it was given, whole. The
// domain value is what the chosen profile lists under the entry's domain key (nothing when the
// key is not listed). Gives the first value that would not read back, in the dialog's order.
std::optional<Refusal> CheckEntry(const CDomainEntry& entry,
                                  const std::optional<QByteArray>& domainValue,
                                  const EntryLimits& limits = {});

}  // namespace tolva
