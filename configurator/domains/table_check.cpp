#include "configurator/domains/table_check.h"

#include "configurator/domains/table_reader.h"

namespace tolva {

namespace {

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
    return std::nullopt;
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
    for (const TableRecord& record : ParseTable(text, -1).records) {
        if (auto problem = CheckRecord(record, limits)) {
            return problem;
        }
    }
    return std::nullopt;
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
    }
    return "a fault";
}

}  // namespace tolva
