#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "configurator/domains_core/state_texts.h"

namespace tolva {

// Where the service keeps what it knows of each entry, below the working folder: the address
// last registered, in a file named as the entry (its modification time is when), and a record
// of a refusal or of a pause the provider asked for (a folder whose name no entry can take).
// Tolva only reads them; the service alone writes them.
inline constexpr char kCacheFolder[] = "gip/";
inline constexpr char kRefusalFolder[] = "gip/'refused/";
// The IPv6 address last registered for an entry is in gip/'ipv6-<name>, kept as the IPv4 one is.
inline constexpr char kIPv6CachePrefix[] = "gip/'ipv6-";
// No more than this is read of either file: both hold a few short lines.
inline constexpr qsizetype kStateFileBytes = 4096;
// A refusal record holds one hold per entry of its name; it is read up to this many bytes.
inline constexpr qsizetype kRefusalRecordBytes = 16384;

// A refusal record the service wrote for an entry.
struct RecordedRefusal {
    bool paused = false;  // a pause the provider asked for; otherwise a refusal
    QByteArray text;      // the provider's answer text that was found
    QDateTime time;       // when the answer came
    QDateTime until;      // a pause: when it ends
};

// What the service's files say of one entry.
struct EntryState {
    enum class Cache { kNever, kRegistered, kUnreadable };
    Cache cache = Cache::kNever;
    QByteArray address;  // the address last registered (may be empty: detection had failed)
    QDateTime registered;
    int error = 0;  // why the cache could not be read (errno), when unreadable
    // The IPv6 address last registered, the same way, for an entry that registers IPv6 (read by
    // ReadIPv6Cache); nothing for an entry that registers IPv4 alone.
    struct IPv6Cache {
        Cache cache = Cache::kNever;
        QByteArray address;
        QDateTime registered;
        int error = 0;
    };
    std::optional<IPv6Cache> ipv6;
    // A refusal, or a pause that is not over; nothing when the record is missing, damaged or
    // unreadable.
    std::optional<RecordedRefusal> refusal;
};

// A record's content as the service writes it: one hold or several, each of "state=", "time=",
// "until=", "fingerprint=" and "text=" lines, an empty line between two; the latest hold, or
// nothing when the content is not such a record.
std::optional<RecordedRefusal> ParseRefusalRecord(const QByteArray& content);

// Reads the state of the entry `name` from the files below the working folder, at `now`.
// Never writes anything, never follows a symbolic link and never blocks on something that is
// no regular file.
EntryState ReadEntryState(const QByteArray& name,
                          const QDateTime& now = QDateTime::currentDateTime());

// Reads the IPv6 address last registered for the entry `name` (gip/'ipv6-<name>), as
// ReadEntryState reads the IPv4 one.
EntryState::IPv6Cache ReadIPv6Cache(const QByteArray& name);

// What the service's files alone cannot tell of an entry: whether it is enabled, whether it was
// changed since its refusal or pause (the record's fingerprint is keyed by root's secret, so
// Tolva tells a change by what it knows of the table), and whether the last pass logged a
// failure for it (the activity log is the only place the service tells that).
struct EntryContext {
    bool disabled = false;
    // The entry's address choice leaves IPv4 out: its registration is told by its IPv6 cache.
    bool ipv6Only = false;
    bool changedSinceRefusal = false;
    // Saved with other values since its registration: the service sends it at the next pass.
    bool changedSinceRegistration = false;
    std::optional<QDateTime> failedAt;  // when the pass that failed ran
};

// The condition an entry is shown in: off, changed since a refusal, refused, paused, unreadable,
// failed at the last pass, changed since its registration, registered or never registered, the
// first that applies.
EntryCondition ConditionOf(const EntryState& state, const EntryContext& context);

// The texts that show an entry's state: one line for the status bar, the most important fact
// first (a refusal, pause or failure before the entry's name and its address), and lines for the
// item's tooltip, which name the state and say what the user can do about it.
struct EntryStateTexts {
    EntryCondition condition = EntryCondition::kNeverRegistered;
    QString status;
    QString tip;
};
EntryStateTexts DescribeEntryState(const QByteArray& name, const EntryState& state,
                                   const EntryContext& context = {});

}  // namespace tolva
