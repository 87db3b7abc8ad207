#include "configurator/domains_core/entry_state.h"

#include <QByteArrayList>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "configurator/domains_core/state_file.h"

namespace tolva {

namespace {

constexpr char kTimeFormat[] = "yyyy/MM/dd HH:mm";
// The service's fingerprint of an entry: SHA-256 sized, in lower-case hex.
constexpr qsizetype kFingerprintDigits = 64;
// The longest pause the service records (a week).
constexpr qint64 kPauseSecondsLimit = 7 * 24 * 60 * 60;

// The service's own rule for a name that becomes a file name in its folders.
bool IsPlainFileName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

QByteArray FirstWord(const QByteArray& text) {
    const QByteArray cut = text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    const QList<QByteArray> words = cut.simplified().split(' ');
    return words.isEmpty() ? QByteArray() : words.first();
}

bool IsFingerprint(const QByteArray& text) {
    return text.size() == kFingerprintDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString When(const QDateTime& time) {
    return time.toString(QString::fromLatin1(kTimeFormat));
}

}  // namespace

namespace {

// One hold of a record: five lines, each field once, nothing else.
std::optional<RecordedRefusal> ParseRefusalHold(const QByteArray& content,
                                                QByteArray& fingerprint) {
    if (!content.endsWith('\n') || content.contains('\0')) {
        return std::nullopt;
    }
    // Each field once, nothing else: what the service would take for a record.
    static const QByteArrayList kKeys = {"state", "time", "until", "fingerprint", "text"};
    QByteArrayList values(kKeys.size());
    QList<bool> seen(kKeys.size(), false);
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        const qsizetype key = equals < 0 ? -1 : kKeys.indexOf(line.left(equals));
        if (key < 0 || seen[key]) {
            return std::nullopt;
        }
        seen[key] = true;
        values[key] = line.mid(equals + 1);
    }
    const std::optional<qint64> time = ParseSeconds(values[1]);
    const std::optional<qint64> until = ParseSeconds(values[2]);
    const QByteArray& state = values[0];
    if (seen.contains(false) || (state != "refused" && state != "paused") || !time || !until ||
        !IsFingerprint(values[3]) || values[4].isEmpty()) {
        return std::nullopt;
    }
    const bool paused = state == "paused";
    if (paused ? (*until <= *time || *until - *time > kPauseSecondsLimit) : *until != 0) {
        return std::nullopt;
    }
    RecordedRefusal refusal;
    refusal.paused = paused;
    refusal.text = values[4];
    refusal.time = QDateTime::fromSecsSinceEpoch(*time);
    refusal.until = QDateTime::fromSecsSinceEpoch(*until);
    fingerprint = values[3];
    return refusal;
}

}  // namespace

std::optional<RecordedRefusal> ParseRefusalRecord(const QByteArray& content) {
    if (content.size() > kRefusalRecordBytes) {
        return std::nullopt;
    }
    // Entries of one name each keep a hold of their own, blocks apart by an empty line. Which
    // block is whose cannot be told here (the key of the fingerprints is root's), so the latest
    // hold stands for the name.
    std::optional<RecordedRefusal> latest;
    QByteArrayList fingerprints;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = content.indexOf("\n\n", start);
        QByteArray fingerprint;
        const std::optional<RecordedRefusal> hold =
            ParseRefusalHold(content.mid(start, end < 0 ? -1 : end + 1 - start), fingerprint);
        if (!hold || fingerprints.contains(fingerprint)) {
            return std::nullopt;
        }
        fingerprints.append(fingerprint);
        if (!latest || hold->time > latest->time) {
            latest = hold;
        }
        if (end < 0) {
            return latest;
        }
        start = end + 2;
    }
}

EntryState ReadEntryState(const QByteArray& name, const QDateTime& now) {
    EntryState state;
    if (!IsPlainFileName(name)) {
        return state;  // the service keeps no files for such a name
    }
    const StateFile cache = ReadStateFile(QByteArray(kCacheFolder) + name, kStateFileBytes);
    if (cache.error == 0) {
        state.cache = EntryState::Cache::kRegistered;
        state.address = FirstWord(cache.content);
        state.registered = cache.modified;
    } else if (cache.error != ENOENT && cache.error != ENOTDIR) {
        state.cache = EntryState::Cache::kUnreadable;
        state.error = cache.error;
    }
    const StateFile record = ReadStateFile(QByteArray(kRefusalFolder) + name, kRefusalRecordBytes);
    if (record.error == 0 && !record.cut) {  // a record cut at the limit is no record
        state.refusal = ParseRefusalRecord(record.content);
        // A pause that is over (or that a clock set back puts before its start) holds nothing:
        // the service sends the entry at its next pass.
        if (state.refusal && state.refusal->paused &&
            (now >= state.refusal->until || now < state.refusal->time)) {
            state.refusal.reset();
        }
    }
    return state;
}

EntryState::IPv6Cache ReadIPv6Cache(const QByteArray& name) {
    EntryState::IPv6Cache ipv6;
    if (!IsPlainFileName(name)) {
        return ipv6;
    }
    const StateFile cache = ReadStateFile(QByteArray(kIPv6CachePrefix) + name, kStateFileBytes);
    if (cache.error == 0) {
        ipv6.cache = EntryState::Cache::kRegistered;
        ipv6.address = FirstWord(cache.content);
        ipv6.registered = cache.modified;
    } else if (cache.error != ENOENT && cache.error != ENOTDIR) {
        ipv6.cache = EntryState::Cache::kUnreadable;
        ipv6.error = cache.error;
    }
    return ipv6;
}

namespace {

// The cache that tells whether the entry was registered: the IPv4 one, or the IPv6 one for an
// entry that registers IPv6 alone (the service writes no IPv4 cache for it).
EntryState::IPv6Cache RegistrationCache(const EntryState& state, const EntryContext& context) {
    if (context.ipv6Only) {
        return state.ipv6.value_or(EntryState::IPv6Cache{});
    }
    return {state.cache, state.address, state.registered, state.error};
}

// The IPv6 part of an entry that registers both addresses, for the lines after the IPv4 one.
QString IPv6Line(const EntryState& state, const EntryContext& context) {
    if (!state.ipv6 || context.ipv6Only) {
        return {};
    }
    switch (state.ipv6->cache) {
        case EntryState::Cache::kRegistered:
            return RegisteredIPv6Line(QString::fromLatin1(state.ipv6->address),
                                      When(state.ipv6->registered));
        case EntryState::Cache::kNever:
            return IPv6NotRegisteredLine();
        case EntryState::Cache::kUnreadable:
            return IPv6ReadFailureLine(state.ipv6->error);
    }
    return {};
}

}  // namespace

EntryCondition ConditionOf(const EntryState& state, const EntryContext& context) {
    if (context.disabled) {
        return EntryCondition::kDisabled;
    }
    if (state.refusal) {
        if (context.changedSinceRefusal) {
            return EntryCondition::kChangedSinceRefusal;
        }
        return state.refusal->paused ? EntryCondition::kPaused : EntryCondition::kRefused;
    }
    const EntryState::Cache cache = RegistrationCache(state, context).cache;
    if (cache == EntryState::Cache::kUnreadable) {
        return EntryCondition::kUnreadable;
    }
    if (context.failedAt) {
        return EntryCondition::kFailed;
    }
    if (cache != EntryState::Cache::kRegistered) {
        return EntryCondition::kNeverRegistered;
    }
    return context.changedSinceRegistration ? EntryCondition::kChangedSinceRegistration
                                            : EntryCondition::kRegistered;
}

EntryStateTexts DescribeEntryState(const QByteArray& name, const EntryState& state,
                                   const EntryContext& context) {
    EntryStateTexts texts;
    texts.condition = ConditionOf(state, context);
    const ConditionTexts& words = TextsOf(texts.condition);
    QString headline = Text(words.headline);
    switch (texts.condition) {
        case EntryCondition::kFailed:
            headline = headline.arg(When(*context.failedAt));
            break;
        case EntryCondition::kRefused:
            headline = headline.arg(ExplainProviderCode(state.refusal->text));
            break;
        case EntryCondition::kPaused:
            headline =
                headline.arg(When(state.refusal->until), ExplainProviderCode(state.refusal->text));
            break;
        case EntryCondition::kUnreadable:
            headline = ReadFailureLine(RegistrationCache(state, context).error);
            break;
        default:
            break;
    }
    // What was registered last, when anything was.
    QString registered;
    QString advice = Text(words.advice);
    const EntryState::IPv6Cache cache = RegistrationCache(state, context);
    if (cache.cache == EntryState::Cache::kRegistered) {
        if (context.ipv6Only) {
            registered =
                RegisteredIPv6Line(QString::fromLatin1(cache.address), When(cache.registered));
        } else if (cache.address.isEmpty()) {
            registered = RegisteredWithoutAddressLine(When(cache.registered));
            if (texts.condition == EntryCondition::kRegistered) {
                advice = RegisteredWithoutAddressAdvice();
            }
        } else {
            registered = RegisteredLine(QString::fromLatin1(cache.address), When(cache.registered));
        }
    }
    // An entry of both addresses tells the IPv6 one after the IPv4 one.
    const QString ipv6 = IPv6Line(state, context);
    const QString ipv6After = ipv6.isEmpty() ? QString() : QLatin1Char(' ') + ipv6;
    const QString label = Text("「%1」").arg(QString::fromLocal8Bit(name));
    switch (texts.condition) {
        case EntryCondition::kRegistered:
            texts.status = label + QLatin1Char(' ') + registered + ipv6After;
            break;
        case EntryCondition::kNeverRegistered:
            texts.status = label + QLatin1Char(' ') + headline + ipv6After;
            break;
        default:
            // What holds the entry back or went wrong comes first: a narrow bar keeps it.
            texts.status = headline + label +
                           (registered.isEmpty() ? QString() : QLatin1Char(' ') + registered) +
                           ipv6After;
            break;
    }
    QStringList tip = {Text("［%1］").arg(Text(words.name)) +
                       (texts.condition == EntryCondition::kRegistered ? registered : headline)};
    if (!registered.isEmpty() && texts.condition != EntryCondition::kRegistered) {
        tip.append(registered);
    }
    if (!ipv6.isEmpty()) {
        tip.append(ipv6);
    }
    if (!advice.isEmpty()) {
        tip.append(advice);
    }
    texts.tip = tip.join(QLatin1Char('\n'));
    return texts;
}

}  // namespace tolva
