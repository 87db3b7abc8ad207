#pragma once
// Every text Tolva shows about an entry's state, in one place so that they can be read and
// reviewed together: the name of each state (with the mark the tree draws for it), the sentence
// that leads the status bar and the tooltip, what the user can do, and what the provider's
// answer codes mean.

#include <QByteArray>
#include <QString>

namespace tolva {

// What an entry's item shows, by what the service's files (and its activity log) tell.
enum class EntryCondition {
    kRegistered,           // the provider took the address; nothing is held back
    kNeverRegistered,      // no address was ever registered; sent at the next pass
    kFailed,               // the last pass logged a failure; sent again at the next pass
    kRefused,              // the provider refused the entry as it stands; not sent until changed
    kPaused,               // the provider asked to wait; not sent before the stated time
    kChangedSinceRefusal,  // refused or paused, then changed: sent at the next pass
    kDisabled,             // 「自動処理する」 is off: the service never sends it
    kUnreadable,           // the service's files for the entry cannot be read
    kChangedSinceRegistration,  // registered, then changed: sent at the next pass
};
inline constexpr int kEntryConditionCount = 9;

struct ConditionTexts {
    const char* name;      // a short name of the state, as the legend and the tooltip give it
    const char* mark;      // how its mark looks, for the legend
    const char* headline;  // the leading sentence; %1, %2 as the condition describes
    const char* advice;    // what happens next or what the user can do; may be empty
};

// The texts of one condition.
const ConditionTexts& TextsOf(EntryCondition condition);

// "%1 を登録しました（%2）。": the address and when.
QString RegisteredLine(const QString& address, const QString& when);
// The registration the service made without an address (it had found none): when.
QString RegisteredWithoutAddressLine(const QString& when);
// What to do about such a registration.
QString RegisteredWithoutAddressAdvice();
// Why the state could not be read: the errno value.
QString ReadFailureLine(int error);

// The IPv6 part of an entry that registers IPv6: "IPv6 アドレス %1 を登録しました（%2）。", that
// none was registered yet, or why its record could not be read (the errno value).
QString RegisteredIPv6Line(const QString& address, const QString& when);
QString IPv6NotRegisteredLine();
QString IPv6ReadFailureLine(int error);

// The IPv6 address the service's last look found for this machine, and when it looked (an
// empty address: none was found), for the status bar after the IPv4 one; and a line for its
// tooltip saying where the address comes from, or what to check when there was none.
QString DetectedIPv6Line(const QString& address, const QString& when);
QString DetectedIPv6Tip(bool found);

// What a provider's answer code means, in plain words: "badauth" gives "badauth: …". Codes no
// shipped profile names are given as they came.
QString ExplainProviderCode(const QByteArray& code);

// The legend of the tree's marks, one line each, for the top item's tooltip.
QString MarkLegend();

// Told when ddns.tbl holds more records than the list takes (%1: the limit).
QString TooManyEntriesInTable(int limit);
// Told when 新規 is chosen with the list full (%1: the limit).
QString NoRoomForNewEntry(int limit);

}  // namespace tolva
