#pragma once

#include <QByteArray>
#include <vector>

#include "configurator/domains_core/domain_entry.h"

// The capacity of the domain list: a table is read up to this many records.
inline constexpr int MAX_ENTRIES = 512;

namespace tolva {

// One record of the table as read, with the domain value its line 3 holds.
struct TableRecord {
    CDomainEntry entry;
    QByteArray domainValue;
    qsizetype line = 0;  // the number of the record's first line in the table, from 1
};

// A table as read: its first records, and the bytes after the last record taken (kept
// unchanged so that saving does not lose what lies beyond the capacity).
struct TableContents {
    std::vector<TableRecord> records;
    QByteArray rest;
    bool restHasRecords = false;
};

// Reads records from a table's text: lines that are empty or begin with a blank or an
// apostrophe are passed over between records; any other line starts a record of four lines.
// With `maxRecords` below zero every record is read.
TableContents ParseTable(const QByteArray& text, int maxRecords = MAX_ENTRIES);

}  // namespace tolva
