#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace tolva {

// Where the service keeps what it knows of each entry, below the working folder: the address
// last registered, in a file named as the entry (its modification time is when), and a record
// of a refusal or of a pause the provider asked for (a folder whose name no entry can take).
// Tolva only reads them; the service alone writes them.
inline constexpr char kCacheFolder[] = "gip/";
inline constexpr char kRefusalFolder[] = "gip/'refused/";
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

// The texts that show an entry's state: one line for the status bar (with the entry's name)
// and lines for the item's tooltip, which also say what the user can do about a refusal.
// `changedAt` is when this run of Tolva last saved a change of the entry: a refusal from before it
// no longer holds, since the service sees the changed entry at its next pass.
struct EntryStateTexts {
    QString status;
    QString tip;
};
EntryStateTexts DescribeEntryState(const QByteArray& name, const EntryState& state,
                                   const std::optional<QDateTime>& changedAt = std::nullopt);

}  // namespace tolva
