#include "configurator/domains/refusal_memory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace tolva {

namespace {

constexpr QByteArray::Base64Options kKeyEncoding =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// A digest of every field the table keeps of the entry, each with its length so that no two
// entries give the same text.
QByteArray DigestOf(const CDomainEntry& entry) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& field :
         {entry.szName, entry.szEmail, entry.szProvider, QByteArray::number(entry.nAuto),
          QByteArray::number(entry.nInterval), entry.szSubdomain, entry.szSetPassword,
          entry.szDomain, entry.szUserId, entry.szPassword}) {
        hash.addData(QByteArray::number(field.size()) + ':' + field);
    }
    return hash.result().toHex();
}

// "<seconds of the refusal> <digest>" under the base folder's group and the entry's name.
QString KeyOf(const QByteArray& name) {
    return QString::fromLatin1(QDir::currentPath().toUtf8().toBase64(kKeyEncoding) + '/' +
                               name.toBase64(kKeyEncoding));
}

}  // namespace

QString RefusalMemoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QLatin1Char('/') + QString::fromLatin1(kRefusalMemoryFile);
}

bool ChangedSinceRefusal(const CDomainEntry& entry, const QDateTime& refusedAt,
                         const std::optional<QDateTime>& tableModified,
                         const std::optional<QDateTime>& changedThisRun) {
    QSettings memory(RefusalMemoryPath(), QSettings::IniFormat);
    const QString key = KeyOf(entry.szName);
    const QByteArray stamp = QByteArray::number(refusedAt.toSecsSinceEpoch());
    const QList<QByteArray> kept = memory.value(key).toByteArray().split(' ');
    if (kept.size() == 2 && kept[0] == stamp) {
        return kept[1] != DigestOf(entry);
    }
    if (tableModified && *tableModified <= refusedAt) {
        memory.setValue(key, stamp + ' ' + DigestOf(entry));
        return false;
    }
    return changedThisRun && *changedThisRun >= refusedAt;
}

}  // namespace tolva
