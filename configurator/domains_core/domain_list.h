#pragma once

#include <QByteArray>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace tolva {

// The header line that opens a profile's domain list (compared without regard to case).
inline constexpr char kDomainListHeader[] = "[DOMAINLIST]";
// The folder of the provider profiles, relative to the working directory.
inline constexpr char kProfileFolder[] = "tbl";

// One KEY=VALUE line of a domain list: the domain the user sees and the token the provider needs.
struct DomainLine {
    QByteArray key;
    QByteArray value;
};

// The domain lines of a profile's text: every line holding "=" from the header line on (a
// later section header does not end the list), split at the first "=".
std::vector<DomainLine> ParseDomainList(const QByteArray& profileText);

// The text of the profile <name>.ini: the administrator's (in
// tamsel::platform::AdminProfileFolder()) when it can be read, else the shipped one in tbl/;
// nothing when neither can be read.
std::optional<QByteArray> ReadProfileText(const QByteArray& providerName);

// The domain lines of the profile <name>.ini: the administrator's (in
// tamsel::platform::AdminProfileFolder()) when it can be read, else the shipped one in tbl/;
// nothing when neither can be read.
std::optional<std::vector<DomainLine>> ReadDomainList(const QByteArray& providerName);

// The key under which the profile lists a domain value (the last match wins), if any. A profile
// whose domains are the user's own (owndomain=1) gives an unlisted value as its own key; one
// whose fields= leaves the domain out gives the placeholder word as its own key (the word an
// address choice needs before it).
std::optional<QByteArray> LookupDomainKey(const QByteArray& providerName,
                                          const QByteArray& domainValue);

// The values listed under a key, one directly after the other, if the key is listed at all. A
// profile whose domains are the user's own gives an unlisted, non-empty key as its own value:
// the domain as typed (the entry dialog checks it is a host name). A profile whose fields= leaves
// the domain out gives the placeholder word as its own value.
std::optional<QByteArray> LookupDomainValue(const QByteArray& providerName,
                                            const QByteArray& domainKey);

// The same look-ups over profiles read once each, for one pass over the whole table.
class DomainListCache {
  public:
    std::optional<QByteArray> LookupKey(const QByteArray& providerName,
                                        const QByteArray& domainValue);
    std::optional<QByteArray> LookupValue(const QByteArray& providerName,
                                          const QByteArray& domainKey);

  private:
    struct Profile {
        std::optional<std::vector<DomainLine>> lines;  // nothing when it cannot be read
        bool ownDomain = false;
        bool takesDomain = true;  // fields= names the domain, or there is no fields=
    };
    const Profile& Read(const QByteArray& providerName);

    std::map<QByteArray, Profile> profiles_;
};

// The names of the profiles, the administrator's and the shipped ones as one sorted list without
// repeats: every "*.ini" name of both folders cut at its last ".".
QStringList ListProviderNames();

}  // namespace tolva
