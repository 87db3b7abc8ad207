#include "service/http/trust_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace zorvic {

namespace {

// OpenSSL separates the folders of SSL_CERT_DIR with this character on Unix.
constexpr char kFolderSeparator = ':';

// An environment value as OpenSSL reads it: ignored in a process running with raised privileges
// from an unprivileged caller.
std::string SafeEnvironment(const char* name) {
    const char* value = secure_getenv(name);
    return value ? value : "";
}

FileState StateOf(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

bool ChangedRecently(const FileState& state, std::int64_t now) {
    return state.exists && state.modifiedSeconds + kTrustSettleSeconds >= now;
}

}  // namespace

TrustSource CurrentTrustSource() {
    TrustSource source;
    source.bundleFile = SafeEnvironment(X509_get_default_cert_file_env());
    const char* folders = secure_getenv(X509_get_default_cert_dir_env());
    source.folders = folders ? folders : X509_get_default_cert_dir();
    source.states.push_back(StateOf(source.bundleFile));
    std::string_view rest = source.folders;
    while (true) {
        const std::size_t end = rest.find(kFolderSeparator);
        source.states.push_back(StateOf(std::string(rest.substr(0, end))));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    source.settled =
        std::none_of(source.states.begin(), source.states.end(),
                     [&](const FileState& state) { return ChangedRecently(state, now.tv_sec); });
    return source;
}

bool LoadTrustSource(X509_STORE* store, const TrustSource& source) {
    X509_LOOKUP* folders = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (folders == nullptr) {
        return false;
    }
    X509_LOOKUP_add_dir(folders, source.folders.c_str(), X509_FILETYPE_PEM);
    if (!source.bundleFile.empty()) {
        X509_LOOKUP* bundle = X509_STORE_add_lookup(store, X509_LOOKUP_file());
        if (bundle == nullptr) {
            return false;
        }
        X509_LOOKUP_load_file(bundle, source.bundleFile.c_str(), X509_FILETYPE_PEM);
    }
    ERR_clear_error();  // a missing place is no failure of the store
    return true;
}

}  // namespace zorvic
