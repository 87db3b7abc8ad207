#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <optional>

namespace tolva {

// The service tells a failed update nowhere but in its activity log ("Fail home. (…)"), written
// only while logging is on: the cache keeps the last success, the refusal record a refusal. So
// Tolva reads the failures of the last pass from the newest day file of log/.
inline constexpr char kLogFolder[] = "log/";
// The end of the day file read: a pass over a full table logs far less.
inline constexpr qsizetype kLogTailBytes = 256 * 1024;

// "[15/Dec/2024:10:30:00" at the start of each line, and the "] " after it.
inline constexpr qsizetype kStampLength = 21;
inline constexpr qsizetype kLinePrefixLength = kStampLength + 2;

// The time a log line begins with, in the zone `offset` seconds east of UTC; nothing for a line
// without one.
std::optional<QDateTime> LogLineTime(const QByteArray& line, int offset);

struct LoggedPass {
    QDateTime started;        // the time of its "GetGlobalIP = " line
    QSet<QByteArray> failed;  // the names it logged "Fail" for
};

// The last pass that the text (the end of a day file) logs, if any: the lines from its last
// "GetGlobalIP = " line on. `standardOffset` is the local zone's standard offset in seconds, the
// time the log is written in.
std::optional<LoggedPass> ParseLastLoggedPass(const QByteArray& text, int standardOffset);

// The last pass the newest day file of log/ below the working folder logs, when it is the
// service's last pass: it began no more than a little before `lastPass` (the detection record's
// time). Nothing when logging is off, the log cannot be read or lags behind.
std::optional<LoggedPass> ReadLastLoggedPass(const std::optional<QDateTime>& lastPass);

// The lines of the newest day file of log/ below the working folder stamped at or after `since`
// (taken to the second), oldest first, at most the last kLogTailBytes of the file. Nothing when
// logging is off or the log cannot be read.
QList<QByteArray> ReadLoggedLinesSince(const QDateTime& since);

// The same, from the end of a day file's text; `standardOffset` as above.
QList<QByteArray> LoggedLinesSince(const QByteArray& text, const QDateTime& since,
                                   int standardOffset);

}  // namespace tolva
