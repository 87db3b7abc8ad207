#pragma once
// Where the TLS client's trust store is read from, and whether it changed since it was read.
//
// The store is OpenSSL's default certificate folder (on Debian /etc/ssl/certs, which
// ca-certificates fills), or the folders named by SSL_CERT_DIR, searched by subject-name hash:
// a verification reads only the issuers its chain needs, so its cost does not depend on how many
// authorities the store holds. A bundle file is read as well when SSL_CERT_FILE names one (tests
// trust their own authority that way); the system's bundle is not parsed, since the folder holds
// the same certificates.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvic {

// What a file or folder looked like when it was examined.
struct FileState {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileState&) const = default;
};

// File times advance in ticks of the kernel's clock, so a change made within the same tick as
// an earlier look leaves no visible difference. A source changed less than this many seconds
// ago is therefore not settled.
inline constexpr std::int64_t kTrustSettleSeconds = 2;

// The places the store is read from and their state. Two equal settled sources give the same
// store: a store read from one stays valid while the source is unchanged (a package update or an
// administrator adding or removing an authority changes the folder or the bundle).
struct TrustSource {
    std::string bundleFile;         // SSL_CERT_FILE, or empty when it is not set
    std::string folders;            // SSL_CERT_DIR, or OpenSSL's default certificate folder
    std::vector<FileState> states;  // of the bundle file, then of each folder
    bool settled = false;           // no place changed within the last kTrustSettleSeconds
    bool operator==(const TrustSource&) const = default;
};

// The source as the environment and the file system give it now.
TrustSource CurrentTrustSource();

// Adds the source's folders (hashed lookup) and bundle file to `store`. Missing or unreadable
// places leave the store without their certificates, as OpenSSL's default verify paths do; false
// only when the store could not be extended.
bool LoadTrustSource(X509_STORE* store, const TrustSource& source);

}  // namespace zorvic
