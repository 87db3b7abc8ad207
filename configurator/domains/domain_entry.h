#pragma once

#include <QByteArray>
#include <cstdint>

// One domain entry as the configurator holds it. Texts are the bytes of the table file (the
// locale's encoding); the domain is held as the key of the profile's domain list, not as the
// value the table stores.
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

    friend bool operator==(const CDomainEntry&, const CDomainEntry&) = default;
};
