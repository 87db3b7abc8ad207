#include "tests/support/loopback/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>

namespace tamsel::test {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

constexpr long kDay = 24L * 60 * 60;

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

PkeyPtr MakeKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Require(ext != nullptr, "extension");
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    Require(added == 1, "adding extension");
}

struct CertRequest {
    const char* commonName;
    const char* altNames;  // nullptr for a CA
    long fromDays;         // validity relative to now
    long toDays;
};

// Signed by `issuer`/`issuerKey`, or self-signed when `issuer` is null (a CA).
X509Ptr MakeCert(EVP_PKEY* key, const CertRequest& req, X509* issuer, EVP_PKEY* issuerKey) {
    static long serial = 1;
    X509Ptr cert(X509_new());
    Require(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), req.fromDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), req.toDays * kDay);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(req.commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (req.altNames == nullptr) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, req.altNames);
    }
    Require(X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void WriteCert(const std::string& file, X509* cert) {
    FilePtr out(std::fopen(file.c_str(), "w"));
    Require(out && PEM_write_X509(out.get(), cert) == 1, "writing certificate");
}

void WriteKey(const std::string& file, EVP_PKEY* key) {
    FilePtr out(std::fopen(file.c_str(), "w"));
    Require(out && PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "writing key");
}

struct Authority {
    PkeyPtr key;
    X509Ptr cert;
};

Authority MakeAuthority(const char* name) {
    Authority ca{MakeKey(), nullptr};
    ca.cert = MakeCert(ca.key.get(), {name, nullptr, -1, 30}, nullptr, nullptr);
    return ca;
}

ServerIdentity IssueServer(const Authority& ca, const CertRequest& req, const std::string& stem) {
    const PkeyPtr key = MakeKey();
    const X509Ptr cert = MakeCert(key.get(), req, ca.cert.get(), ca.key.get());
    ServerIdentity identity{stem + ".crt", stem + ".key"};
    WriteCert(identity.certFile, cert.get());
    WriteKey(identity.keyFile, key.get());
    return identity;
}

std::string MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamsel-pki-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    return pattern;
}

struct PkiOnDisk {
    TestPki pki;
    PkiOnDisk() {
        pki.folder = MakeFolder();
        const std::string dir = pki.folder + "/";
        const Authority ca = MakeAuthority("TAMSEL Test CA");
        const Authority stranger = MakeAuthority("TAMSEL Unknown CA");
        pki.caFile = dir + "ca.crt";
        WriteCert(pki.caFile, ca.cert.get());
        const char* local = "DNS:localhost,IP:127.0.0.1,IP:::1";
        pki.localhost = IssueServer(ca, {"localhost", local, -1, 30}, dir + "localhost");
        pki.otherName =
            IssueServer(ca, {"other.invalid", "DNS:other.invalid", -1, 30}, dir + "other");
        pki.nameOnly = IssueServer(ca, {"localhost", "DNS:localhost", -1, 30}, dir + "name-only");
        pki.addressOnly =
            IssueServer(ca, {"127.0.0.1", "IP:127.0.0.1", -1, 30}, dir + "address-only");
        pki.expired = IssueServer(ca, {"localhost", local, -30, -1}, dir + "expired");
        pki.unknownCa = IssueServer(stranger, {"localhost", local, -1, 30}, dir + "unknown");
    }
    ~PkiOnDisk() {
        std::error_code ignored;
        std::filesystem::remove_all(pki.folder, ignored);
    }
};

namespace fs = std::filesystem;

unsigned long SubjectHash(const std::string& certFile) {
    FilePtr in(std::fopen(certFile.c_str(), "r"));
    Require(in != nullptr, "opening a CA certificate");
    X509Ptr cert(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
    Require(cert != nullptr, "reading a CA certificate");
    return X509_subject_name_hash(cert.get());
}

// A certificate's name in a hashed folder: eight hex digits of its subject hash, "." and a number
// that tells certificates with the same hash apart. (Revocation lists are named ".r<n>".)
bool IsHashedCertificateName(const std::string& name) {
    static const std::regex pattern("[0-9a-f]{8}\\.[0-9]+");
    return std::regex_match(name, pattern);
}

// Links `target` into `folder` under the first free "<hash>.<n>" name of `hash`.
void AddHashedLink(const fs::path& folder, const fs::path& target, unsigned long hash) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "%08lx.", hash);
    for (int n = 0;; ++n) {
        const fs::path link = folder / (stem + std::to_string(n));
        if (!fs::exists(fs::symlink_status(link))) {
            fs::create_symlink(target, link);
            return;
        }
    }
}

// Makes the hashed folder `folder` with links to every hashed certificate of `baseFolder` (when
// not empty) and to every CA file.
std::string WriteHashedFolder(const fs::path& folder, const fs::path& baseFolder,
                              const std::vector<std::string>& caFiles) {
    fs::create_directories(folder);
    if (!baseFolder.empty()) {
        for (const fs::directory_entry& entry : fs::directory_iterator(baseFolder)) {
            const std::string name = entry.path().filename().string();
            if (IsHashedCertificateName(name)) {
                fs::create_symlink(fs::absolute(entry.path()), folder / name);
            }
        }
    }
    for (const std::string& caFile : caFiles) {
        AddHashedLink(folder, fs::absolute(caFile), SubjectHash(caFile));
    }
    return folder.string();
}

}  // namespace

std::string MakeHashedFolder(const std::string& name, const std::vector<std::string>& caFiles) {
    return WriteHashedFolder(fs::path(TestCertificates().folder) / name, {}, caFiles);
}

const std::string& SystemTrustFolderWithTestCa() {
    static const std::string folder = [] {
        const std::string made =
            WriteHashedFolder(fs::path(TestCertificates().folder) / "system-and-test-ca",
                              X509_get_default_cert_dir(), {TestCertificates().caFile});
        // Dated a day back, like a machine's store that has not changed for a while (a store
        // changed moments ago is read again at every exchange).
        fs::last_write_time(made, fs::file_time_type::clock::now() - std::chrono::hours(24));
        return made;
    }();
    return folder;
}

const TestPki& TestCertificates() {
    static const PkiOnDisk made;
    return made.pki;
}

void TrustTestCa() {
    setenv("SSL_CERT_FILE", TestCertificates().caFile.c_str(), 1);
}

}  // namespace tamsel::test
