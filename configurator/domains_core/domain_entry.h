#pragma once

#include <QByteArray>
#include <cstdint>

// One domain entry as the configurator holds it. Texts are the bytes of the table file (the
// locale's encoding); the domain is held as the key of the profile's domain list, not as the
// value the table stores.
// The address choices a table may hold besides the default.
inline constexpr char kIPv4Only[] = "4";
inline constexpr char kIPv6Only[] = "6";
inline constexpr char kIPv4AndIPv6[] = "46";

struct CDomainEntry {
    QByteArray szName;
    QByteArray szProvider;
    QByteArray szUserId;
    QByteArray szPassword;
    std::int32_t nAuto = 0;
    std::uint32_t nInterval = 0;
    QByteArray szSubdomain;
    QByteArray szSetPassword;
    QByteArray szDomain;
    QByteArray szEmail;
    // The addresses the entry registers, as the seventh word of its line 3: empty for IPv4 (the
    // word left out, as in every table before the choice existed), "6" for IPv6, "46" for both.
    QByteArray szAddresses;

    friend bool operator==(const CDomainEntry&, const CDomainEntry&) = default;
};
