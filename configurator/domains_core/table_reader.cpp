#include "configurator/domains_core/table_reader.h"

#include "configurator/domains_core/line_reader.h"
#include "configurator/domains_core/word_scanner.h"

namespace tolva {

namespace {

bool StartsRecord(const QByteArray& line) {
    return !line.isEmpty() && line[0] != ' ' && line[0] != '\'';
}

// Line 3: provider, auto flag, interval, subdomain, settings password, domain value and the
// address choice;
// taking stops at the first word missing or not reading as the number it has to be.
void ReadProviderLine(const QByteArray& line, TableRecord& record) {
    CDomainEntry& entry = record.entry;
    WordScanner scanner(line);
    const auto provider = scanner.Word();
    if (!provider) {
        return;
    }
    entry.szProvider = *provider;
    const auto automatic = scanner.Signed();
    if (!automatic) {
        return;
    }
    entry.nAuto = *automatic;
    const auto interval = scanner.Unsigned();
    if (!interval) {
        return;
    }
    entry.nInterval = *interval;
    QByteArray* const words[] = {&entry.szSubdomain, &entry.szSetPassword, &record.domainValue,
                                 &entry.szAddresses};
    for (QByteArray* field : words) {
        const auto word = scanner.Word();
        if (!word) {
            return;
        }
        *field = *word;
    }
    if (entry.szAddresses == kIPv4Only) {
        entry.szAddresses.clear();  // "4" says what no word says
    }
}

TableRecord ReadRecord(const QByteArray& nameLine, LineReader& reader) {
    TableRecord record;
    record.line = reader.LinesRead();
    record.entry.szName = nameLine;
    QByteArray line;
    if (reader.Next(line)) {
        record.entry.szEmail = WordScanner(line).Word().value_or(QByteArray());
    }
    if (reader.Next(line)) {
        ReadProviderLine(line, record);
    }
    if (reader.Next(line)) {
        WordScanner scanner(line);
        record.entry.szUserId = scanner.Word().value_or(QByteArray());
        record.entry.szPassword = scanner.Word().value_or(QByteArray());
    }
    return record;
}

bool HasRecordLine(const QByteArray& text) {
    LineReader reader(text);
    QByteArray line;
    while (reader.Next(line)) {
        if (StartsRecord(line)) {
            return true;
        }
    }
    return false;
}

}  // namespace

TableContents ParseTable(const QByteArray& text, int maxRecords) {
    TableContents contents;
    LineReader reader(text);
    QByteArray line;
    const auto wantsMore = [&] {
        return maxRecords < 0 || static_cast<int>(contents.records.size()) < maxRecords;
    };
    while (wantsMore() && reader.Next(line)) {
        if (StartsRecord(line)) {
            contents.records.push_back(ReadRecord(line, reader));
        }
    }
    contents.rest = text.mid(reader.Offset());
    contents.restHasRecords = HasRecordLine(contents.rest);
    return contents;
}

}  // namespace tolva
