#pragma once
// Refusal records gip/'refused/<szName>: an entry whose provider refused it ("refuse=" texts) is
// not sent again until the entry changes; one whose provider asked to try later ("retry=" texts)
// waits until a stated time. The folder's name begins with an apostrophe, which no entry's name
// can (such a line of the table is a comment), so it never meets an entry's cache file.
//
// A record is a small text file, readable by everyone like the address cache (Tolva shows it).
// It holds one hold per entry of its name, told apart by their fingerprints, with an empty line
// between two holds; the record of a single hold is those five lines alone:
//
//   state=refused                   or paused
//   time=1734250000                 when the answer came, seconds since the epoch
//   until=0                         paused: until when, in seconds since the epoch; refused: 0
//   fingerprint=<64 hex digits>     the entry's keyed fingerprint (entry_fingerprint.h)
//   text=badauth                    the profile's text found in the answer
//
// The fingerprint tells whether an entry is still the one refused: a hold whose fingerprint no
// entry matches any more (the entry was saved with another value, in Tolva or by hand, or left
// the table) holds nothing back, and neither does a record removed by hand. Such a hold is
// removed once the whole table has been walked and no entry matched it, and a record left
// without holds goes with it: the table may hold other entries of the same name, each with a
// hold of its own. The entry's lines hold passwords, so the fingerprint is keyed with a random
// key that only the service may read (gip/'refused/'key, mode 0600): the readable record gives
// nothing to guess a password with.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/engine/domain_table.h"
#include "service/engine/entry_fingerprint.h"

namespace zorvic {

// The folder of the records under gip/, and the names in it that no entry can take.
inline constexpr std::string_view kRefusalFolder = kFingerprintKeyFolder;
inline constexpr std::string_view kRefusalKeyName = kFingerprintKeyName;
inline constexpr std::string_view kRefusalTempPrefix = kFingerprintKeyTempPrefix;
inline constexpr std::size_t kRefusalKeyBytes = kFingerprintKeyBytes;
// A record is read up to this many bytes; a longer one is no record.
inline constexpr std::size_t kRefusalRecordLimit = 16384;
// The holds one record keeps at most: when an entry's hold would make one more (or the record
// longer than kRefusalRecordLimit), the oldest holds of other entries of the name make room.
inline constexpr std::size_t kRefusalHoldsLimit = 32;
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

// One hold's lines, and the hold they state (nothing when they are not lines that
// FormatRefusalRecord could have written).
std::string FormatRefusalRecord(const RefusalRecord& record);
std::optional<RefusalRecord> ParseRefusalRecord(std::string_view content);

// A record file's content: its holds with an empty line between two; and the holds a content
// states (nothing when it is not one that FormatRefusalRecords could have written: no hold, a
// damaged one, or two of one fingerprint). A record of one hold is its FormatRefusalRecord.
std::string FormatRefusalRecords(const std::vector<RefusalRecord>& holds);
std::optional<std::vector<RefusalRecord>> ParseRefusalRecords(std::string_view content);

// The pause a profile's "retryafter=" value states: its minutes when it is a decimal number from
// 1 to kRetryMinutesLimit, else kDefaultRetryMinutes.
std::chrono::seconds RetryPause(std::string_view retryafter);

// The hold that holds the entry back now, if any. A record that is no record, or that no key can
// vouch for, holds nobody back: it is removed, and the entry goes on; so does the entry's hold
// whose pause is over (or lies in the future of a clock that was set back), which alone is
// removed. The holds of other fingerprints hold this entry back neither, but are left where they
// are, for they may be other entries' of the same name; `another` tells that there are such
// holds and none of the entry's. `fingerprint` is set to the entry's when a record was read.
std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry, bool& another,
                                        std::string& fingerprint);
std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry, bool& another);
std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry);

// Removes the record of `name` with all its holds.
void RemoveRefusalRecord(const std::string& name);

// The entries a whole pass met, by name and fingerprint. At the pass's end the holds that none
// of them matched are removed, and so are the records left without holds and the records of
// names the table no longer holds.
class MetEntries {
  public:
    // An entry of `name` was met; `fingerprint` is its own when known (empty: no record of the
    // name was read for it, so none of its holds can be kept).
    void Met(const std::string& name, const std::string& fingerprint);
    void RemoveUnmatchedHolds() const;

  private:
    std::map<std::string, std::set<std::string>> met_;
};

// Records the refusal, or the pause of `pause` from now, of the entry with the text found, beside
// the holds of the other entries of its name; returns the entry's fingerprint, or nothing when
// the record could not be written (the entry is then sent again at the next pass).
std::string RecordRefusal(const DomainEntry& entry, std::string_view text);
std::string RecordPause(const DomainEntry& entry, std::string_view text,
                        std::chrono::seconds pause);

// Removes the temporaries that a killed process left in the records' folder.
void RemoveStaleRefusalTemporaries();

// Test builds only: the length of one minute of "retryafter=" (one minute unless set).
void SetRetryMinuteForTest(std::chrono::seconds minute);

}  // namespace zorvic
