#include "configurator/domains_core/table_check.h"

#include <QHash>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "configurator/domains_core/line_reader.h"
#include "configurator/domains_core/table_reader.h"
#include "configurator/domains_core/word_scanner.h"

namespace tolva {

namespace {

// A record's lines: its first and the three after it.
constexpr qsizetype kRecordLines = 4;
// Line 3 of a record: its provider, then the auto flag and the interval as numbers.
constexpr qsizetype kProviderLine = 2;
constexpr int kNumberWords = 2;
// The words each line of a record gives its fields, after the name line (taken whole): the
// e-mail; provider, auto flag, interval, subdomain, settings password, domain value and address
// choice; user ID and password.
constexpr int kLineWords[kRecordLines] = {0, 1, 7, 2};

qsizetype LineOfOffset(const QByteArray& text, qsizetype offset) {
    return text.left(offset).count('\n') + 1;
}

bool IsPlainFileName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// The first line longer than the readers take whole (without its line end, LF or CR LF).
std::optional<qsizetype> FirstLongLine(const QByteArray& text, qsizetype lineBytes) {
    qsizetype start = 0;
    for (qsizetype number = 1; start < text.size(); ++number) {
        const qsizetype feed = text.indexOf('\n', start);
        const qsizetype end = feed < 0 ? text.size() : feed;
        qsizetype length = end - start;
        if (feed >= 0 && length > 0 && text[end - 1] == '\r') {
            --length;
        }
        if (length > lineBytes) {
            return number;
        }
        start = end + 1;
    }
    return std::nullopt;
}

QString Located(qsizetype line, const QByteArray& name, const QString& what) {
    return QString::fromUtf8("ddns.tbl の%1行目からの登録「%2」:\n%3")
        .arg(line)
        .arg(QString::fromLocal8Bit(name), what);
}

// A whole number word as both readers take it alike: an optional sign and decimal digits, at
// most 32 bits without the sign (both then keep the value modulo 2 to the 32nd).
bool IsWholeNumber(const QByteArray& word) {
    const QByteArray digits = word.startsWith('+') || word.startsWith('-') ? word.mid(1) : word;
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    return ok && value <= std::numeric_limits<std::uint32_t>::max();
}

// True when the number words of a line 3 are whole numbers; missing words are fine.
bool HasWholeNumbers(const QByteArray& line) {
    WordScanner scanner(line);
    if (!scanner.Word()) {
        return true;
    }
    for (int i = 0; i < kNumberWords; ++i) {
        const auto word = scanner.Word();
        if (!word) {
            return true;
        }
        if (!IsWholeNumber(*word)) {
            return false;
        }
    }
    return true;
}

int WordCount(const QByteArray& line) {
    WordScanner scanner(line);
    int count = 0;
    while (scanner.Word()) {
        ++count;
    }
    return count;
}

// The first line of a record that the service and the configurator would read differently: a
// control character other than the tab, or a line 3 whose numbers are not whole words.
std::optional<TableProblem> CheckRecordLines(const QByteArray& text,
                                             const std::vector<TableRecord>& records,
                                             const EntryLimits& limits) {
    LineReader reader(text, limits.lineBytes);
    QByteArray line;
    auto record = records.begin();
    while (record != records.end() && reader.Next(line)) {
        const qsizetype number = reader.LinesRead();
        while (record != records.end() && record->line + kRecordLines <= number) {
            ++record;
        }
        if (record == records.end() || number < record->line) {
            continue;
        }
        const QByteArray& name = record->entry.szName;
        if (std::any_of(line.begin(), line.end(), IsControlByte)) {
            return TableProblem{
                TableFault::ControlByte, number, name,
                Located(record->line, name,
                        QString::fromUtf8("%1行目に、タブ以外の制御文字があります。").arg(number))};
        }
        if (const qsizetype index = number - record->line;
            index > 0 && WordCount(line) > kLineWords[index]) {
            return TableProblem{TableFault::ExtraWords, number, name,
                                Located(record->line, name,
                                        QString::fromUtf8("%1行目に、読み取られない余分な語が"
                                                          "あります。")
                                            .arg(number))};
        }
        if (number - record->line == kProviderLine && !HasWholeNumbers(line)) {
            return TableProblem{
                TableFault::NotANumber, number, name,
                Located(record->line, name,
                        QString::fromUtf8("%1行目の「自動処理」と「%2」は、符号と数字だけの"
                                          "32ビットに収まる整数にして下さい。")
                            .arg(number)
                            .arg(FieldLabel(EntryField::Interval)))};
        }
    }
    return std::nullopt;
}

std::optional<TableProblem> CheckRecord(const TableRecord& record, const EntryLimits& limits) {
    const CDomainEntry& entry = record.entry;
    if (auto refusal = CheckFieldLimits(entry, record.domainValue, limits)) {
        return TableProblem{TableFault::FieldTooLong, record.line, entry.szName,
                            Located(record.line, entry.szName, refusal->message)};
    }
    const struct {
        const QByteArray& value;
        EntryField field;
        bool mayBeEmpty;
    } names[] = {{entry.szName, EntryField::Name, false},
                 {entry.szProvider, EntryField::Provider, true}};
    for (const auto& name : names) {
        if ((name.value.isEmpty() && name.mayBeEmpty) || IsPlainFileName(name.value)) {
            continue;
        }
        const QString what = QString::fromUtf8(
                                 "「%1」はファイル名に使えない名前です。"
                                 "「/」を含む名前、「.」、「..」は使えません。")
                                 .arg(FieldLabel(name.field));
        return TableProblem{TableFault::NotAFileName, record.line, entry.szName,
                            Located(record.line, entry.szName, what)};
    }
    // The table holds no domain key: the domain value is checked as the profile would give it.
    const std::optional<QByteArray> value =
        record.domainValue.isEmpty() ? std::nullopt : std::optional(record.domainValue);
    if (auto refusal = CheckEntry(entry, value, limits)) {
        return TableProblem{TableFault::EntryRule, record.line, entry.szName,
                            Located(record.line, entry.szName, refusal->message)};
    }
    return std::nullopt;
}

// The service keeps one cache file and one refusal record per display name, as Tolva's dialog
// knows: a second record of a name is refused as the dialog refuses it.
std::optional<TableProblem> CheckNamesOwn(const std::vector<TableRecord>& records) {
    QHash<QByteArray, qsizetype> firstLines;
    for (const TableRecord& record : records) {
        const QByteArray& name = record.entry.szName;
        const auto found = firstLines.constFind(name);
        if (found == firstLines.constEnd()) {
            firstLines.insert(name, record.line);
        } else {
            return TableProblem{
                TableFault::DuplicateName, record.line, name,
                Located(record.line, name,
                        QString::fromUtf8("「%1」が%2行目からの登録と重複しています。")
                            .arg(FieldLabel(EntryField::Name))
                            .arg(*found))};
        }
    }
    return std::nullopt;
}

// The last record must have its four lines: the service reads no record that the end of the file
// cuts off, where Tolva would list it.
std::optional<TableProblem> CheckLastRecordWhole(const QByteArray& text,
                                                 const std::vector<TableRecord>& records,
                                                 const EntryLimits& limits) {
    if (records.empty()) {
        return std::nullopt;
    }
    LineReader reader(text, limits.lineBytes);
    QByteArray line;
    while (reader.Next(line)) {
    }
    const TableRecord& last = records.back();
    if (last.line + kRecordLines - 1 <= reader.LinesRead()) {
        return std::nullopt;
    }
    return TableProblem{
        TableFault::CutRecord, last.line, last.entry.szName,
        Located(last.line, last.entry.szName,
                QString::fromUtf8("ddns.tbl が、登録の4行がそろう前に終わっています。"))};
}

}  // namespace

std::optional<TableProblem> CheckTableText(const QByteArray& text, const EntryLimits& limits) {
    if (text.size() > kTableBytes) {
        return TableProblem{
            TableFault::TooLarge,
            0,
            {},
            QString::fromUtf8("ddns.tbl が大きすぎます。(%1バイトまで)").arg(kTableBytes)};
    }
    if (const qsizetype zero = text.indexOf('\0'); zero >= 0) {
        const qsizetype line = LineOfOffset(text, zero);
        return TableProblem{
            TableFault::ZeroByte,
            line,
            {},
            QString::fromUtf8("ddns.tbl の%1行目に NUL 文字があります。").arg(line)};
    }
    if (const auto line = FirstLongLine(text, limits.lineBytes)) {
        return TableProblem{TableFault::LineTooLong,
                            *line,
                            {},
                            QString::fromUtf8("ddns.tbl の%1行目が長すぎます。(1行は%2バイトまで)")
                                .arg(*line)
                                .arg(limits.lineBytes)};
    }
    const std::vector<TableRecord> records = ParseTable(text, -1).records;
    if (auto problem = CheckRecordLines(text, records, limits)) {
        return problem;
    }
    if (auto problem = CheckLastRecordWhole(text, records, limits)) {
        return problem;
    }
    for (const TableRecord& record : records) {
        if (auto problem = CheckRecord(record, limits)) {
            return problem;
        }
    }
    return CheckNamesOwn(records);
}

const char* TableFaultText(TableFault fault) {
    switch (fault) {
        case TableFault::TooLarge:
            return "the table is larger than the service reads";
        case TableFault::ZeroByte:
            return "a zero byte";
        case TableFault::LineTooLong:
            return "a line longer than the service reads whole";
        case TableFault::FieldTooLong:
            return "a field over its limit";
        case TableFault::NotAFileName:
            return "a display name or provider that is no plain file name";
        case TableFault::ControlByte:
            return "a control character other than a tab in a record";
        case TableFault::NotANumber:
            return "an auto flag or interval that is no whole 32-bit decimal number";
        case TableFault::ExtraWords:
            return "a record line with words its fields do not take";
        case TableFault::EntryRule:
            return "a record the entry dialog would refuse";
        case TableFault::DuplicateName:
            return "a display name of an earlier record";
        case TableFault::CutRecord:
            return "a record cut off by the end of the table";
    }
    return "a fault";
}

}  // namespace tolva
