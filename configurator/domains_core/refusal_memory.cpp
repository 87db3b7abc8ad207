#include "configurator/domains_core/refusal_memory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>

namespace tolva {

namespace {

constexpr QByteArray::Base64Options kKeyEncoding =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The memory's own random key, made at its first use. The digests cover the passwords (a changed
// password is the usual answer to a refusal), so they are keyed: a copy of the file alone gives
// nothing to test guessed passwords against, and no two users' digests of one entry match.
constexpr char kKeyName[] = "key";
constexpr int kKeyBytes = 32;

QByteArray MemoryKey(QSettings& memory) {
    QByteArray key = QByteArray::fromBase64(memory.value(kKeyName).toByteArray());
    if (key.size() == kKeyBytes) {
        return key;
    }
    key.resize(kKeyBytes);
    QRandomGenerator::system()->generate(key.begin(), key.end());
    memory.setValue(kKeyName, key.toBase64());
    return key;
}

// A keyed digest of every field the table keeps of the entry, each with its length so that no
// two entries give the same text.
QByteArray DigestOf(const CDomainEntry& entry, const QByteArray& key) {
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    for (const QByteArray& field :
         {entry.szName, entry.szEmail, entry.szProvider, QByteArray::number(entry.nAuto),
          QByteArray::number(entry.nInterval), entry.szSubdomain, entry.szSetPassword,
          entry.szDomain, entry.szUserId, entry.szPassword, entry.szAddresses}) {
        code.addData(QByteArray::number(field.size()) + ':' + field);
    }
    return code.result().toHex();
}

// The memory is the user's alone, as the table's passwords are theirs and their group's.
void KeepPrivate(QSettings& memory) {
    memory.sync();
    QFile::setPermissions(memory.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// What an event is remembered for: the group of its keys.
enum class Event { kRefusal, kRegistration };
constexpr char kRegistrationGroup[] = "registered/";

// "<seconds of the event> <digest>" under the base folder's group and the entry's name;
// registrations in a group of their own.
QString KeyOf(Event event, const QByteArray& name) {
    return QString::fromLatin1((event == Event::kRegistration ? kRegistrationGroup : "") +
                               QDir::currentPath().toUtf8().toBase64(kKeyEncoding) + '/' +
                               name.toBase64(kKeyEncoding));
}

bool ChangedSince(Event event, const CDomainEntry& entry, const QDateTime& eventAt,
                  const std::optional<QDateTime>& tableModified,
                  const std::optional<QDateTime>& changedThisRun) {
    QSettings memory(RefusalMemoryPath(), QSettings::IniFormat);
    const QByteArray secret = MemoryKey(memory);
    const QString key = KeyOf(event, entry.szName);
    const QByteArray stamp = QByteArray::number(eventAt.toSecsSinceEpoch());
    const QList<QByteArray> kept = memory.value(key).toByteArray().split(' ');
    if (kept.size() == 2 && kept[0] == stamp) {
        return kept[1] != DigestOf(entry, secret);
    }
    if (tableModified && *tableModified <= eventAt) {
        memory.setValue(key, stamp + ' ' + DigestOf(entry, secret));
        KeepPrivate(memory);
        return false;
    }
    return changedThisRun && *changedThisRun >= eventAt;
}

}  // namespace

QString RefusalMemoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QLatin1Char('/') + QString::fromLatin1(kRefusalMemoryFile);
}

bool ChangedSinceRefusal(const CDomainEntry& entry, const QDateTime& refusedAt,
                         const std::optional<QDateTime>& tableModified,
                         const std::optional<QDateTime>& changedThisRun) {
    return ChangedSince(Event::kRefusal, entry, refusedAt, tableModified, changedThisRun);
}

bool ChangedSinceRegistration(const CDomainEntry& entry, const QDateTime& registeredAt,
                              const std::optional<QDateTime>& tableModified,
                              const std::optional<QDateTime>& changedThisRun) {
    return ChangedSince(Event::kRegistration, entry, registeredAt, tableModified, changedThisRun);
}

}  // namespace tolva
