#include "configurator/domains_core/profile_guide.h"

#include <algorithm>

#include "configurator/domains_core/domain_list.h"
#include "configurator/domains_core/line_reader.h"

namespace tolva {

namespace {

bool StartsWithKey(const QByteArray& line, const char* key) {
    const qsizetype length = qstrlen(key);
    return line.size() >= length && qstrnicmp(line.constData(), key, length) == 0;
}

QList<EntryField> ParseFields(const QByteArray& value) {
    QList<EntryField> fields;
    for (const QByteArray& word : value.split(',')) {
        const QByteArray name = word.trimmed().toLower();
        for (const FieldKey& key : kFieldKeys) {
            if (name == key.name && !fields.contains(key.field)) {
                fields.append(key.field);
            }
        }
    }
    return fields;
}

}  // namespace

bool ProfileGuide::Uses(EntryField field) const {
    switch (field) {
        case EntryField::Name:
        case EntryField::Provider:
        case EntryField::Interval:
            return true;
        default:
            return !fields || fields->contains(field);
    }
}

QStringList ProfileGuide::Lines(const QLocale& locale) const {
    const bool japaneseFirst = locale.language() == QLocale::Japanese;
    const QStringList& first = japaneseFirst ? japanese : english;
    return first.isEmpty() ? (japaneseFirst ? english : japanese) : first;
}

CDomainEntry FillUnusedFields(CDomainEntry entry, const QByteArray& domainValue,
                              const ProfileGuide& guide) {
    const bool choiceFollows = !entry.szAddresses.isEmpty();
    // Each field with the words after it on its table line, the last of the line first.
    const auto fill = [&guide](EntryField field, QByteArray& word, bool laterWordFilled) {
        if (!guide.Uses(field)) {
            word = laterWordFilled ? QByteArray(kPlaceholderWord) : QByteArray();
        }
    };
    fill(EntryField::Domain, entry.szDomain, choiceFollows);
    const QByteArray value = guide.Uses(EntryField::Domain) ? domainValue : entry.szDomain;
    fill(EntryField::SetPassword, entry.szSetPassword, !value.isEmpty() || choiceFollows);
    fill(EntryField::Subdomain, entry.szSubdomain,
         !entry.szSetPassword.isEmpty() || !value.isEmpty() || choiceFollows);
    fill(EntryField::Email, entry.szEmail, false);
    fill(EntryField::Password, entry.szPassword, false);
    fill(EntryField::UserId, entry.szUserId, false);
    return entry;
}

ProfileGuide ParseProfileGuide(const QByteArray& profileText) {
    ProfileGuide guide;
    LineReader reader(profileText);
    QByteArray line;
    while (reader.Next(line)) {
        if (line.compare(kDomainListHeader, Qt::CaseInsensitive) == 0) {
            break;
        }
        if (StartsWithKey(line, kFieldsKey)) {
            guide.fields = ParseFields(line.mid(qstrlen(kFieldsKey)));
        } else if (StartsWithKey(line, kOwnDomainKey)) {
            guide.ownDomain = line.mid(qstrlen(kOwnDomainKey)).trimmed() == "1";
        } else if (StartsWithKey(line, kIPv6ParameterKey) || StartsWithKey(line, kIPv6UrlKey)) {
            const qsizetype key =
                qstrlen(StartsWithKey(line, kIPv6UrlKey) ? kIPv6UrlKey : kIPv6ParameterKey);
            guide.takesIPv6 = guide.takesIPv6 || !line.mid(key).trimmed().isEmpty();
        } else if (StartsWithKey(line, kComposedIPv6Key)) {
            guide.takesIPv6 =
                guide.takesIPv6 || line.mid(qstrlen(kComposedIPv6Key)).trimmed() == "1";
        } else if (StartsWithKey(line, kJapaneseGuideKey)) {
            guide.japanese.append(QString::fromUtf8(line.mid(qstrlen(kJapaneseGuideKey))));
        } else if (StartsWithKey(line, kGuideKey)) {
            guide.english.append(QString::fromUtf8(line.mid(qstrlen(kGuideKey))));
        }
    }
    return guide;
}

ProfileGuide ReadProfileGuide(const QByteArray& providerName) {
    const auto text = ReadProfileText(providerName);
    return text ? ParseProfileGuide(*text) : ProfileGuide{};
}

}  // namespace tolva
