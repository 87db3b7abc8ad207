#include "configurator/domains_core/entry_history.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "configurator/domains_core/line_reader.h"
#include "configurator/domains_core/pass_log.h"
#include "configurator/domains_core/state_file.h"

namespace tolva {

namespace {

constexpr char kPassStart[] = "GetGlobalIP = ";
constexpr char kProfileLine[] = "GetDDNSTbl = ";
constexpr char kHostLine[] = "GetHTTP = ";
constexpr char kNoProfileStart[] = "not found ";
constexpr char kNoProfileEnd[] = ".tbl";
constexpr char kDetailStart[] = ". (";
// "YYMMDD.log": the century the service writes is this one.
constexpr int kCentury = 2000;

// The line that ends an entry's turn: named by the entry, or by its provider alone.
struct TurnEnd {
    PassResult result = PassResult::kFailure;
    bool held = false;
    QByteArray name;
    QByteArray provider;
    QByteArray detail;
};

struct Form {
    const char* words;
    PassResult result;
    bool held;
};

// "Success home. (…)": the outcome of a request the service sent, or could not send.
constexpr std::array<Form, 4> kOutcomes = {{{"Success ", PassResult::kSuccess, false},
                                            {"Fail ", PassResult::kFailure, false},
                                            {"Refused ", PassResult::kRefused, false},
                                            {"Paused ", PassResult::kPaused, false}}};
// "home refused. (…)": held back by a record; "duckdns skipped. (…)" names the provider.
constexpr std::array<Form, 3> kHolds = {{{" refused", PassResult::kRefused, true},
                                         {" paused", PassResult::kPaused, true},
                                         {" skipped", PassResult::kSkipped, false}}};

bool StartsWith(const QByteArray& text, const char* words) {
    return text.startsWith(QByteArrayView(words));
}

std::optional<TurnEnd> ParseTurnEnd(const QByteArray& text) {
    if (StartsWith(text, kNoProfileStart) && text.endsWith(kNoProfileEnd)) {
        TurnEnd end;
        const qsizetype start = qsizetype(sizeof kNoProfileStart) - 1;
        end.provider = text.mid(start, text.size() - start - qsizetype(sizeof kNoProfileEnd) + 1);
        return end;
    }
    const qsizetype open = text.lastIndexOf(kDetailStart);
    if (open <= 0 || !text.endsWith(')')) {
        return std::nullopt;
    }
    const QByteArray head = text.left(open);
    const qsizetype detailStart = open + qsizetype(sizeof kDetailStart) - 1;
    TurnEnd end;
    end.detail = text.mid(detailStart, text.size() - detailStart - 1);
    for (const Form& form : kOutcomes) {
        if (StartsWith(head, form.words) && head.size() > qsizetype(std::strlen(form.words))) {
            end.result = form.result;
            end.name = head.mid(qsizetype(std::strlen(form.words)));
            return end;
        }
    }
    for (const Form& form : kHolds) {
        const qsizetype wordsSize = qsizetype(std::strlen(form.words));
        if (head.endsWith(form.words) && head.size() > wordsSize) {
            end.result = form.result;
            end.held = form.held;
            (form.result == PassResult::kSkipped ? end.provider : end.name) =
                head.left(head.size() - wordsSize);
            return end;
        }
    }
    return std::nullopt;
}

}  // namespace

AddressFamily FamilyOf(const QByteArray& address) {
    if (address.isEmpty()) {
        return AddressFamily::kNone;
    }
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    };
    if (address.contains(':') && std::all_of(address.begin(), address.end(), isHex)) {
        return AddressFamily::kIPv6;
    }
    const auto isDotted = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (address.contains('.') && std::all_of(address.begin(), address.end(), isDotted)) {
        return AddressFamily::kIPv4;
    }
    return AddressFamily::kNone;
}

EntryHistoryReader::EntryHistoryReader(QByteArray name, QList<WalkedEntry> walked,
                                       int standardOffset)
    : name_(std::move(name)), walked_(std::move(walked)), offset_(standardOffset) {}

void EntryHistoryReader::Begin(const QString& folder, int days) {
    static const QRegularExpression kDayFile(QStringLiteral("^\\d{6}\\.log$"));
    history_ = EntryHistory();
    next_ = 0;
    Forget();
    folder_ = folder;
    // The service never writes through a linked log folder; Tolva does not read through one.
    const QFileInfo info(QDir::cleanPath(folder));
    if (info.isSymLink() || !info.isDir()) {
        history_.folderUnread = true;
        return;
    }
    // FIFOs, devices and links are listed too, so that they are told as unreadable.
    QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    names = names.filter(kDayFile);
    const int count = std::clamp(days, 1, kHistoryMaxDays);
    history_.dayFiles = names.mid(std::max<qsizetype>(0, names.size() - count));
}

// The turn under way and the walk's place are not known from here on (a part of the log is
// missing): until the next pass, only lines that name the entry count.
void EntryHistoryReader::Forget() {
    pending_.clear();
    aligned_ = false;
}

bool EntryHistoryReader::ReadNext() {
    if (Done()) {
        return false;
    }
    ReadDayFile(history_.dayFiles.at(next_++));
    if (Done()) {
        Trim(1);
    }
    return true;
}

void EntryHistoryReader::ReadDayFile(const QString& name) {
    const QDate day(kCentury + name.left(2).toInt(), name.mid(2, 2).toInt(),
                    name.mid(4, 2).toInt());
    const StateFile file =
        ReadStateFileTail(QDir(folder_).filePath(name).toLocal8Bit(), kHistoryFileBytes);
    if (file.error != 0) {
        history_.unread.append({name, file.error});
        Forget();
        return;
    }
    qsizetype start = 0;
    if (file.cut) {
        // The first line read is the end of a line cut off.
        history_.cutFiles.append(name);
        Forget();
        start = file.content.indexOf('\n') + 1;
        if (start == 0) {
            return;
        }
    }
    const QByteArray content = file.content.mid(start);
    LineReader reader(content);
    QByteArray line;
    while (reader.Next(line)) {
        ParseLine(line, day);
    }
}

void EntryHistoryReader::ParseLine(const QByteArray& line, const QDate& day) {
    // The stamp is read in full only for the entry's own turns: most lines are others'.
    if (line.size() < kLinePrefixLength || line.at(0) != '[' || line.at(kStampLength) != ']') {
        return;
    }
    const QByteArray text = line.mid(kLinePrefixLength);
    if (StartsWith(text, kPassStart)) {
        pending_.clear();
        aligned_ = true;
        place_ = 0;
        lastFamily_ = AddressFamily::kNone;
        return;
    }
    if (StartsWith(text, kProfileLine) || StartsWith(text, kHostLine)) {
        pending_.append({day, line, false, PassResult::kFailure, false});
        return;
    }
    const std::optional<TurnEnd> end = ParseTurnEnd(text);
    if (!end) {
        return;  // a line of the pass, not of an entry
    }
    const bool named = !end->name.isEmpty();
    const AddressFamily family = FamilyOf(end->detail);
    // An entry that registers both families may end a turn for each, IPv4 first: a line that
    // names the entry of the turn before, or an IPv6 line of its provider right after its IPv4
    // turn, is its second.
    bool again = false;
    if (aligned_ && place_ > 0 && place_ <= walked_.size()) {
        const WalkedEntry& before = walked_.at(place_ - 1);
        again = named ? before.name == end->name
                      : before.bothFamilies && lastFamily_ == AddressFamily::kIPv4 &&
                            family == AddressFamily::kIPv6 && before.provider == end->provider;
    }
    lastFamily_ = again ? AddressFamily::kNone : family;
    qsizetype at = place_ - 1;
    if (!again) {
        at = place_++;
        if (aligned_ && at < walked_.size()) {
            const WalkedEntry& expected = walked_.at(at);
            aligned_ = named ? expected.name == end->name : expected.provider == end->provider;
        } else {
            aligned_ = false;
        }
    }
    const bool mine = named ? end->name == name_ : aligned_ && walked_.at(at).name == name_;
    const std::optional<QDateTime> time = mine ? LogLineTime(line, offset_) : std::nullopt;
    if (time) {
        pending_.append({day, line, true, end->result, end->held});
        history_.lines.append(pending_);
        const bool addressed =
            end->result != PassResult::kRefused && end->result != PassResult::kPaused;
        history_.events.append({*time, end->result, end->held,
                                addressed ? FamilyOf(end->detail) : AddressFamily::kNone,
                                end->detail});
        // Trimmed in steps, so that the drop is paid rarely.
        Trim(2);
    }
    pending_.clear();
}

// Drops the oldest events and lines once they are more than `slack` times the limits.
void EntryHistoryReader::Trim(qsizetype slack) {
    if (history_.events.size() > slack * kHistoryMaxEvents) {
        history_.events.remove(0, history_.events.size() - kHistoryMaxEvents);
        history_.trimmed = true;
    }
    if (history_.lines.size() > slack * kHistoryMaxLines) {
        history_.lines.remove(0, history_.lines.size() - kHistoryMaxLines);
        history_.trimmed = true;
    }
}

EntryHistory ReadEntryHistory(const QString& folder, const QByteArray& name,
                              const QList<WalkedEntry>& walked, int days) {
    EntryHistoryReader reader(name, walked, LogStandardOffset());
    reader.Begin(folder, days);
    while (reader.ReadNext()) {
    }
    return reader.History();
}

int LogStandardOffset() {
    return QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTime());
}

}  // namespace tolva
