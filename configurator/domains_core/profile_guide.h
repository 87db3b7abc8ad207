#pragma once
// What a provider profile tells the entry dialog, beside its domain list: the dialog fields the
// provider takes values in, whether its domains are the user's own, and the lines that guide the
// user through the fields, in Japanese and in English. The service passes these keys by (none
// begins with one of its own keys), so they change nothing of what it sends.
//
//   fields=subdomain,domain,setpassword   the fields the provider takes (see kFieldKeys); the
//                                         display name, DDNS名 and 再設定間隔 are always open
//   owndomain=1                           the domain is typed: the user's own, not a listed one
//   guide.ja=TEXT                         one line of guidance in Japanese (several allowed)
//   guide=TEXT                            one line of guidance in English (several allowed)
//
// Of the service's own keys the dialog reads reqip6=, url6= and ipv6=1: a profile with any takes
// an IPv6 address, so the dialog offers the IPv6 choice for it.
//
// The keys stand before the domain-list header, like the service's keys. A profile without
// fields= leaves every field open, as before.

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QStringList>
#include <optional>

#include "configurator/domains_core/domain_entry.h"
#include "configurator/domains_core/entry_rules.h"

namespace tolva {

inline constexpr char kFieldsKey[] = "fields=";
inline constexpr char kOwnDomainKey[] = "owndomain=";
inline constexpr char kJapaneseGuideKey[] = "guide.ja=";
inline constexpr char kGuideKey[] = "guide=";
inline constexpr char kIPv6ParameterKey[] = "reqip6=";
inline constexpr char kIPv6UrlKey[] = "url6=";
// A profile that composes its requests takes the IPv6 address in {address} when it says so.
inline constexpr char kComposedIPv6Key[] = "ipv6=";

// The names fields= gives the dialog fields a provider may take or leave.
struct FieldKey {
    const char* name;
    EntryField field;
};
inline constexpr FieldKey kFieldKeys[] = {
    {"userid", EntryField::UserId}, {"password", EntryField::Password},
    {"email", EntryField::Email},   {"subdomain", EntryField::Subdomain},
    {"domain", EntryField::Domain}, {"setpassword", EntryField::SetPassword},
};

struct ProfileGuide {
    // The fields named by fields= (names it does not know are passed by); nothing when the
    // profile has no fields= line, and every field stays open.
    std::optional<QList<EntryField>> fields;
    bool ownDomain = false;
    // reqip6= or url6= has a value: the provider takes an IPv6 address.
    bool takesIPv6 = false;
    QStringList japanese;
    QStringList english;

    // Whether the dialog takes a value in the field: always for the fields every entry has.
    bool Uses(EntryField field) const;
    // The guidance in the locale's language: Japanese for a Japanese locale, English for any
    // other, the other language where the profile has lines in one alone.
    QStringList Lines(const QLocale& locale = QLocale()) const;
};

// The word the table holds in a field the provider does not take, where a later word of the
// same table line holds a value: the table's words are read in order, so an empty one would
// give its place to the next. It is never sent: a profile names no parameter for a field it
// does not take (the Basic credential, always sent, is taken or left as a pair).
inline constexpr char kPlaceholderWord[] = "-";

// The entry with every field the provider does not take emptied, or given kPlaceholderWord
// where the table needs a word there. `domainValue` is what the table stores for the entry's
// domain while the provider takes one. An address choice (the last word of the line) needs a
// word in every field before it, the domain too: one the provider does not take holds
// kPlaceholderWord as its key and its value.
CDomainEntry FillUnusedFields(CDomainEntry entry, const QByteArray& domainValue,
                              const ProfileGuide& guide);

// The guide of a profile's text (UTF-8), from the lines before the domain-list header; keys are
// compared without regard to case, as the service compares its own.
ProfileGuide ParseProfileGuide(const QByteArray& profileText);

// The guide of the profile <name>.ini, from the same file the domain list comes from (the
// administrator's before the shipped one); an empty guide when neither can be read.
ProfileGuide ReadProfileGuide(const QByteArray& providerName);

}  // namespace tolva
