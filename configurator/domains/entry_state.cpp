#include "configurator/domains/entry_state.h"

#include <QByteArrayList>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "configurator/domains/state_file.h"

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

QString ReadFailure(int error) {
    if (error == EACCES || error == EPERM) {
        return Text("登録の状態を読み込む権限がありません。");
    }
    return Text("登録の状態を読み込めませんでした。(%1)")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

// The cache's sentence, and what the user can do about it (for the tooltip, which has room).
std::pair<QString, QString> CacheLine(const EntryState& state) {
    switch (state.cache) {
        case EntryState::Cache::kRegistered:
            if (state.address.isEmpty()) {
                // The service sent the entry without an address: the provider took the address
                // the request came from, or none.
                return {
                    Text("サービスがグローバルアドレスを確認できなかったため、アドレスを付けずに"
                         "送信しました（%1）。")
                        .arg(When(state.registered)),
                    Text("\nプロバイダーは送信元のアドレスを登録したか、何も登録していません。"
                         "\nネットワークの接続を確かめるか、設定 → 詳細設定で確認サイトを指定"
                         "して下さい（詳細設定の「アドレスを確認」で確かめられます）。")};
            }
            return {Text("%1 を登録しました（%2）。")
                        .arg(QString::fromLatin1(state.address), When(state.registered)),
                    {}};
        case EntryState::Cache::kUnreadable:
            return {ReadFailure(state.error), {}};
        case EntryState::Cache::kNever:
            break;
    }
    return {Text("まだ登録していません。"), {}};
}

// The refusal's sentence, and what the user can do about it (for the tooltip, which has room).
std::pair<QString, QString> RefusalLine(const RecordedRefusal& refusal,
                                        const std::optional<QDateTime>& changedAt) {
    if (changedAt && *changedAt >= refusal.time) {
        return {Text("拒否された登録内容は変更されました。次の処理で送り直します。"), {}};
    }
    const QString text = QString::fromLocal8Bit(refusal.text);
    if (refusal.paused) {
        return {Text("プロバイダーの求めにより、%1 まで送信を控えています（%2）。")
                    .arg(When(refusal.until), text),
                {}};
    }
    return {Text("プロバイダーに拒否されたため、送信を止めています（%1、%2）。")
                .arg(text, When(refusal.time)),
            Text("登録内容を変更して保存すると再開します。")};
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

EntryStateTexts DescribeEntryState(const QByteArray& name, const EntryState& state,
                                   const std::optional<QDateTime>& changedAt) {
    const auto [cache, cacheHint] = CacheLine(state);
    EntryStateTexts texts;
    texts.status = Text("「%1」 ").arg(QString::fromLocal8Bit(name)) + cache;
    texts.tip = cache + cacheHint;
    if (state.refusal) {
        const auto [sentence, hint] = RefusalLine(*state.refusal, changedAt);
        texts.status += sentence;
        texts.tip += QLatin1Char('\n') + sentence + hint;
    }
    return texts;
}

}  // namespace tolva
