#pragma once
// A test certificate authority and server certificates, made at test time with OpenSSL and
// written as PEM files to a temporary folder (removed when the process ends).
//
//   const auto& pki = tamsel::test::TestCertificates();
//   tamsel::test::TrustTestCa();              // SSL_CERT_FILE = the test CA, for this process
//   LoopbackServer server({Reply::Answer("HTTP/1.0 200 OK\r\n\r\n")}, {.tls = &pki.localhost});

#include <string>
#include <vector>

namespace tamsel::test {

struct ServerIdentity {
    std::string certFile;  // PEM certificate
    std::string keyFile;   // PEM private key
};

struct TestPki {
    std::string folder;
    std::string caFile;          // the test CA certificate (PEM)
    ServerIdentity localhost;    // "localhost", IP 127.0.0.1 and IP ::1, from the test CA
    ServerIdentity otherName;    // only "other.invalid", from the test CA
    ServerIdentity nameOnly;     // only "localhost", no IP entry, from the test CA
    ServerIdentity addressOnly;  // only IP 127.0.0.1, no DNS entry, from the test CA
    ServerIdentity expired;      // "localhost" and 127.0.0.1, from the test CA, expired yesterday
    ServerIdentity unknownCa;    // "localhost" and 127.0.0.1, from a CA nobody trusts
};

// Made once per process, on first use.
const TestPki& TestCertificates();

// Points OpenSSL's default verify paths at the test CA by setting SSL_CERT_FILE in this
// process's environment (inherited by child processes started afterwards).
void TrustTestCa();

// A certificate folder as OpenSSL's hashed lookup reads it: each certificate is found by its
// subject-name hash ("<hash>.<n>", as c_rehash and update-ca-certificates name them), so a
// verification reads only the issuers its chain needs.
//
// The machine's own hashed folder (OpenSSL's default, which Debian's ca-certificates fills) plus
// the test CA: the store of a real machine that also trusts the test servers. Made once per
// process, in the PKI folder, and dated a day back as a store that has not changed for a while;
// its entries link to the system's files.
const std::string& SystemTrustFolderWithTestCa();

// A hashed folder `name` inside the PKI folder that holds only the given CA certificates (PEM).
std::string MakeHashedFolder(const std::string& name, const std::vector<std::string>& caFiles);

}  // namespace tamsel::test
