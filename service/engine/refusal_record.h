#pragma once
// Refusal records gip/'refused/<szName>: an entry whose provider refused it ("refuse=" texts) is
// not sent again until the entry changes; one whose provider asked to try later ("retry=" texts)
// waits until a stated time. The folder's name begins with an apostrophe, which no entry's name
// can (such a line of the table is a comment), so it never meets an entry's cache file.
//
// A record is a small text file, readable by everyone like the address cache (Tolva shows it):
//
//   state=refused                   or paused
//   time=1734250000                 when the answer came, seconds since the epoch
//   until=0                         paused: until when, in seconds since the epoch; refused: 0
//   fingerprint=<64 hex digits>     HMAC-SHA-256 of the entry's table lines
//   text=badauth                    the profile's text found in the answer
//
// The fingerprint tells whether the entry is still the one refused: a record whose fingerprint
// no longer matches (the entry was saved with another value, in Tolva or by hand) holds nothing
// back, and neither does a record removed by hand. Such a record is removed once the whole table
// has been walked and no entry of its name matched it: the table may hold another entry of the
// same name that is still the one refused. The entry's lines hold passwords, so the fingerprint is
// keyed with a random key that only the service may read (gip/'refused/'key, mode 0600): the
// readable record gives nothing to guess a password with.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "service/engine/domain_table.h"

namespace zorvic {

// The folder of the records under gip/, and the names in it that no entry can take.
inline constexpr std::string_view kRefusalFolder = "'refused";
inline constexpr std::string_view kRefusalKeyName = "'key";
inline constexpr std::string_view kRefusalTempPrefix = "'tmp-";
inline constexpr std::size_t kRefusalKeyBytes = 32;
// A record is read up to this many bytes; a longer one is no record.
inline constexpr std::size_t kRefusalRecordLimit = 4096;
// The pause after a try-later answer when the profile states none ("retryafter=" in minutes, at
// most kRetryMinutesLimit).
inline constexpr std::int64_t kDefaultRetryMinutes = 30;
inline constexpr std::int64_t kRetryMinutesLimit = 7 * 24 * 60;

enum class HoldKind { kRefused, kPaused };

struct RefusalRecord {
    HoldKind kind = HoldKind::kRefused;
    std::int64_t time = 0;   // seconds since the epoch
    std::int64_t until = 0;  // paused: the end of the pause; refused: 0
    std::string fingerprint;
    std::string text;

    friend bool operator==(const RefusalRecord&, const RefusalRecord&) = default;
};

// The record's file content, and the record a content holds (nothing when it is not one that
// FormatRefusalRecord could have written).
std::string FormatRefusalRecord(const RefusalRecord& record);
std::optional<RefusalRecord> ParseRefusalRecord(std::string_view content);

// The entry's table lines (as Tolva writes them) keyed with the service's key, in hex; empty when
// there is no key and `makeKey` is false, or no key can be made.
std::string EntryFingerprint(const DomainEntry& entry, bool makeKey);

// The pause a profile's "retryafter=" value states: its minutes when it is a decimal number from
// 1 to kRetryMinutesLimit, else kDefaultRetryMinutes.
std::chrono::seconds RetryPause(std::string_view retryafter);

// The record that holds the entry back now, if any. A record that is no record, that no key can
// vouch for, or whose pause is over (or lies in the future of a clock that was set back) holds
// nobody back: it is removed, and the entry goes on. A record whose fingerprint is not the
// entry's holds this entry back neither, but is left where it is, for it may be another entry's
// of the same name; `another` tells so.
std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry, bool& another);
std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry);

// Removes the record of `name`, which no entry of the name matched in a whole pass.
void RemoveRefusalRecord(const std::string& name);

// Records the refusal, or the pause of `pause` from now, of the entry with the text found. A
// record that cannot be written is lost: the entry is sent again at the next pass.
void RecordRefusal(const DomainEntry& entry, std::string_view text);
void RecordPause(const DomainEntry& entry, std::string_view text, std::chrono::seconds pause);

// Removes the temporaries that a killed process left in the records' folder.
void RemoveStaleRefusalTemporaries();

// Test builds only: the length of one minute of "retryafter=" (one minute unless set).
void SetRetryMinuteForTest(std::chrono::seconds minute);

}  // namespace zorvic
