#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tolva {

// What the activity log tells of one entry over its last day files: each pass's outcome for the
// entry and the lines the service wrote for it. The log is read a day file at a time, each only
// so far, so that a huge file or a great many of them never hold Tolva up.

// The end of each day file read: a pass over a full table every minute logs less in a day.
inline constexpr qsizetype kHistoryFileBytes = 4 * 1024 * 1024;
// How many of the newest day files are read unless the user chooses otherwise, and at most.
inline constexpr int kHistoryDefaultDays = 30;
inline constexpr int kHistoryMaxDays = 366;
// How many of the entry's newest outcomes and lines are kept.
inline constexpr qsizetype kHistoryMaxEvents = 10000;
inline constexpr qsizetype kHistoryMaxLines = 40000;

enum class PassResult { kSuccess, kFailure, kRefused, kPaused, kSkipped };
inline constexpr int kPassResultCount = 5;

enum class AddressFamily { kNone, kIPv4, kIPv6 };

// The family of an address as the log writes it: IPv6 when it holds a colon, IPv4 when it is
// dotted digits, none for anything else (an empty address, a provider's code).
AddressFamily FamilyOf(const QByteArray& address);

// One pass's outcome for the entry: the line that ends the entry's turn in the pass.
struct HistoryEvent {
    QDateTime time;
    PassResult result = PassResult::kFailure;
    // Held back by a refusal or pause recorded at an earlier pass ("home refused. (…)").
    bool held = false;
    AddressFamily family = AddressFamily::kNone;
    // What the line names in brackets: the address, or the provider's code.
    QByteArray detail;
};

struct HistoryLine {
    QDate day;         // the date of the day file that holds it
    QByteArray text;   // the line as logged, its time included
    bool last = true;  // the line that ends the entry's turn (the others lead up to it)
    PassResult result = PassResult::kFailure;  // the turn's outcome, for the last line
    bool held = false;                         // and whether a record held the entry back
};

// The entries in the order a pass walks them (the table's order), those the service sends only:
// a skipped entry's line names its provider, not the entry, so it is told by its place.
struct WalkedEntry {
    QByteArray name;
    QByteArray provider;
    bool bothFamilies = false;  // it registers an IPv4 and an IPv6 address
};

struct UnreadDayFile {
    QString name;
    int error = 0;  // EINVAL: not a regular file, or a link
};

struct EntryHistory {
    QList<HistoryEvent> events;  // oldest first
    QList<HistoryLine> lines;    // oldest first
    QStringList dayFiles;        // the day files listed, oldest first
    QStringList cutFiles;        // read only in their last kHistoryFileBytes
    QList<UnreadDayFile> unread;
    bool folderUnread = false;  // log/ is missing, a link or no folder
    bool trimmed = false;       // older events or lines were dropped beyond the limits
};

class EntryHistoryReader {
  public:
    // `standardOffset`: the local zone's standard offset in seconds, the time the log is in.
    EntryHistoryReader(QByteArray name, QList<WalkedEntry> walked, int standardOffset);

    // Lists the newest `days` day files (at most kHistoryMaxDays) of the log folder `folder`.
    void Begin(const QString& folder, int days);
    // Reads the next day file; false once all are read.
    bool ReadNext();
    bool Done() const { return next_ >= history_.dayFiles.size(); }
    const EntryHistory& History() const { return history_; }

  private:
    void ReadDayFile(const QString& name);
    void ParseLine(const QByteArray& line, const QDate& day);
    void Forget();
    void Trim(qsizetype slack);

    QByteArray name_;
    QList<WalkedEntry> walked_;
    int offset_;
    QString folder_;
    qsizetype next_ = 0;
    EntryHistory history_;
    // Where the walk of the pass being read is: the lines of the turn under way, whether each
    // turn so far was the entry of the walk's order at its place (so a provider's line can be
    // told), and that place.
    QList<HistoryLine> pending_;
    bool aligned_ = false;
    qsizetype place_ = 0;
    AddressFamily lastFamily_ = AddressFamily::kNone;  // of the last turn's address
};

// Reads the whole history at once (what the window does a file at a time).
EntryHistory ReadEntryHistory(const QString& folder, const QByteArray& name,
                              const QList<WalkedEntry>& walked, int days);

// The local zone's standard offset now, in seconds.
int LogStandardOffset();

}  // namespace tolva
