#include "configurator/domains_core/domain_list.h"

#include <QDir>
#include <QFile>

#include "configurator/domains_core/line_reader.h"
#include "configurator/domains_core/profile_guide.h"
#include "platform/admin_profiles.h"

namespace tolva {

namespace {

bool IsDomainListHeader(const QByteArray& line) {
    return line.compare(kDomainListHeader, Qt::CaseInsensitive) == 0;
}

// The profile folders in the order they are read: the administrator's wins.
QStringList ProfileFolders() {
    return {QFile::decodeName(QByteArray::fromStdString(tamsel::platform::AdminProfileFolder())),
            QString::fromLatin1(kProfileFolder)};
}

}  // namespace

std::vector<DomainLine> ParseDomainList(const QByteArray& profileText) {
    std::vector<DomainLine> lines;
    LineReader reader(profileText);
    QByteArray line;
    bool inList = false;
    while (reader.Next(line)) {
        if (!inList) {
            inList = IsDomainListHeader(line);
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0) {
            lines.push_back({line.left(equals), line.mid(equals + 1)});
        }
    }
    return lines;
}

std::optional<QByteArray> ReadProfileText(const QByteArray& providerName) {
    for (const QString& folder : ProfileFolders()) {
        QFile file(folder + QLatin1Char('/') + QFile::decodeName(providerName + ".ini"));
        if (file.open(QIODevice::ReadOnly)) {
            return file.readAll();
        }
    }
    return std::nullopt;
}

std::optional<std::vector<DomainLine>> ReadDomainList(const QByteArray& providerName) {
    const auto text = ReadProfileText(providerName);
    return text ? std::optional(ParseDomainList(*text)) : std::nullopt;
}

namespace {

std::optional<QByteArray> KeyOf(const std::vector<DomainLine>& lines,
                                const QByteArray& domainValue) {
    std::optional<QByteArray> key;
    for (const DomainLine& line : lines) {
        if (line.value == domainValue) {
            key = line.key;
        }
    }
    return key;
}

std::optional<QByteArray> ValueOf(const std::vector<DomainLine>& lines,
                                  const QByteArray& domainKey) {
    std::optional<QByteArray> value;
    for (const DomainLine& line : lines) {
        if (line.key == domainKey) {
            value = value.value_or(QByteArray()) + line.value;
        }
    }
    return value;
}

}  // namespace

std::optional<QByteArray> LookupDomainKey(const QByteArray& providerName,
                                          const QByteArray& domainValue) {
    return DomainListCache().LookupKey(providerName, domainValue);
}

std::optional<QByteArray> LookupDomainValue(const QByteArray& providerName,
                                            const QByteArray& domainKey) {
    return DomainListCache().LookupValue(providerName, domainKey);
}

const DomainListCache::Profile& DomainListCache::Read(const QByteArray& providerName) {
    auto found = profiles_.find(providerName);
    if (found == profiles_.end()) {
        Profile profile;
        if (const auto text = ReadProfileText(providerName)) {
            profile.lines = ParseDomainList(*text);
            const ProfileGuide guide = ParseProfileGuide(*text);
            profile.ownDomain = guide.ownDomain;
            profile.takesDomain = guide.Uses(EntryField::Domain);
        }
        found = profiles_.emplace(providerName, std::move(profile)).first;
    }
    return found->second;
}

std::optional<QByteArray> DomainListCache::LookupKey(const QByteArray& providerName,
                                                     const QByteArray& domainValue) {
    const Profile& profile = Read(providerName);
    if (!profile.lines) {
        return std::nullopt;
    }
    auto key = KeyOf(*profile.lines, domainValue);
    if (!key && ((profile.ownDomain && !domainValue.isEmpty()) ||
                 (!profile.takesDomain && domainValue == kPlaceholderWord))) {
        key = domainValue;
    }
    return key;
}

std::optional<QByteArray> DomainListCache::LookupValue(const QByteArray& providerName,
                                                       const QByteArray& domainKey) {
    const Profile& profile = Read(providerName);
    if (!profile.lines) {
        return std::nullopt;
    }
    auto value = ValueOf(*profile.lines, domainKey);
    if (!value && ((profile.ownDomain && !domainKey.isEmpty()) ||
                   (!profile.takesDomain && domainKey == kPlaceholderWord))) {
        value = domainKey;
    }
    return value;
}

QStringList ListProviderNames() {
    QStringList names;
    for (const QString& path : ProfileFolders()) {
        const QDir folder(path);
        const QStringList files =
            folder.entryList({QStringLiteral("*.ini")},
                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& file : files) {
            names.append(file.left(file.lastIndexOf(QLatin1Char('.'))));
        }
    }
    names.sort();
    names.removeDuplicates();
    return names;
}

}  // namespace tolva
