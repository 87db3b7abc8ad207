#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "configurator/domains_core/entry_rules.h"

namespace tolva {

// The largest table the service reads: it reads a text file no further than this.
inline constexpr qsizetype kTableBytes = 16 * 1024 * 1024;

enum class TableFault {
    TooLarge,       // more bytes than the service reads
    ZeroByte,       // a zero byte, which ends a text early for the readers
    LineTooLong,    // a line the readers would not take whole
    FieldTooLong,   // a record with a field over its limit
    NotAFileName,   // a display name or provider that is no plain file name under its folder
    ControlByte,    // a record line with a control character other than a tab
    NotANumber,     // a number word of line 3 that is no whole 32-bit decimal number
    ExtraWords,     // a record line with more words than its fields: the rest would be dropped
    EntryRule,      // a record the entry dialog would refuse
    DuplicateName,  // a display name an earlier record has
    CutRecord,      // the end of the table inside a record
};

struct TableProblem {
    TableFault fault;
    qsizetype line = 0;  // the line at fault, or the record's first line; 0: the whole table
    QByteArray name;     // the record's display name; empty when no record is at fault
    QString message;     // for the user, in Japanese
};

// Checks a whole table as the service and the configurator read it back: every line whole,
// every record's fields within their limits (the cache file and profile paths counted under the
// limits' base folder), and every display name and provider a plain file name. The service and
// the configurator must read every record alike, so a record's lines hold no control character
// but the tab, and the auto flag and the interval of line 3 are each a whole word of an optional
// sign and decimal digits within 32 bits. Every record passes every rule of the entry dialog,
// holds no words its fields would not take, has a display name of its own and its four lines
// whole: the service reads no record the end of the file cuts off, where Tolva would list it.
// Gives the first problem, or nothing when the table reads back as written. The records after
// the list's capacity are checked too: they are saved with it.
std::optional<TableProblem> CheckTableText(const QByteArray& text, const EntryLimits& limits);

// The fault in a few English words (for the helper's standard error).
const char* TableFaultText(TableFault fault);

}  // namespace tolva
