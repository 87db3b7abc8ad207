#include "configurator/domains_core/pass_log.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>
#include <array>

#include "configurator/domains_core/state_file.h"

namespace tolva {

namespace {

constexpr char kPassStart[] = "] GetGlobalIP = ";
constexpr char kFailPrefix[] = "] Fail ";
constexpr char kFailAddressStart[] = ". (";
// How long the service may take between its detection record and the pass's first log line.
constexpr qint64 kPassSlackSeconds = 120;
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The newest day file of log/, read from its end; nothing when there is none or it is unreadable.
std::optional<QByteArray> NewestDayFileTail() {
    static const QRegularExpression kDayFile(QStringLiteral("^\\d{6}\\.log$"));
    QStringList days = QDir(QString::fromLatin1(kLogFolder)).entryList(QDir::Files, QDir::Name);
    days = days.filter(kDayFile);
    if (days.isEmpty()) {
        return std::nullopt;
    }
    const StateFile file =
        ReadStateFileTail(QByteArray(kLogFolder) + days.last().toLatin1(), kLogTailBytes);
    if (file.error != 0) {
        return std::nullopt;
    }
    return file.content;
}

int StandardOffsetNow() {
    return QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTime());
}

}  // namespace

std::optional<QDateTime> LogLineTime(const QByteArray& line, int offset) {
    static const QRegularExpression kStamp(
        QStringLiteral("^\\[(\\d{2})/([A-Z][a-z]{2})/(\\d{4}):(\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch match =
        kStamp.match(QString::fromLatin1(line.left(kStampLength)));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    int month = 0;
    while (month < static_cast<int>(kMonths.size()) &&
           match.captured(2) != QLatin1String(kMonths[month])) {
        ++month;
    }
    const QDate date(match.captured(3).toInt(), month + 1, match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, QTimeZone(offset));
}

std::optional<LoggedPass> ParseLastLoggedPass(const QByteArray& text, int standardOffset) {
    const qsizetype start = text.lastIndexOf(kPassStart);
    if (start < 0) {
        return std::nullopt;
    }
    const qsizetype lineStart = text.lastIndexOf('\n', start) + 1;
    const std::optional<QDateTime> started = LogLineTime(text.mid(lineStart), standardOffset);
    if (!started) {
        return std::nullopt;
    }
    LoggedPass pass;
    pass.started = *started;
    const QList<QByteArray> lines = text.mid(lineStart).split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype fail = line.indexOf(kFailPrefix);
        const qsizetype address = line.lastIndexOf(kFailAddressStart);
        if (fail == kStampLength && address > fail && line.endsWith(')')) {
            const qsizetype nameStart = fail + qsizetype(sizeof kFailPrefix) - 1;
            pass.failed.insert(line.mid(nameStart, address - nameStart));
        }
    }
    return pass;
}

std::optional<LoggedPass> ReadLastLoggedPass(const std::optional<QDateTime>& lastPass) {
    const std::optional<QByteArray> tail = NewestDayFileTail();
    if (!tail) {
        return std::nullopt;
    }
    std::optional<LoggedPass> pass = ParseLastLoggedPass(*tail, StandardOffsetNow());
    // A log that stopped before the last pass (logging turned off since) tells nothing of it.
    if (pass && lastPass && pass->started.secsTo(*lastPass) > kPassSlackSeconds) {
        return std::nullopt;
    }
    return pass;
}

QList<QByteArray> LoggedLinesSince(const QByteArray& text, const QDateTime& since,
                                   int standardOffset) {
    const QDateTime from = since.addMSecs(-since.time().msec());
    QList<QByteArray> kept;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const std::optional<QDateTime> stamp = LogLineTime(line, standardOffset);
        if (stamp && *stamp >= from) {
            kept << line;
        }
    }
    return kept;
}

QList<QByteArray> ReadLoggedLinesSince(const QDateTime& since) {
    const std::optional<QByteArray> tail = NewestDayFileTail();
    return tail ? LoggedLinesSince(*tail, since, StandardOffsetNow()) : QList<QByteArray>();
}

}  // namespace tolva
