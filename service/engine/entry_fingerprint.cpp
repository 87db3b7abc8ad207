#include "service/engine/entry_fingerprint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

#include "platform/unique_fd.h"
#include "service/engine/gip_files.h"

namespace zorvic {

namespace {

using tamsel::platform::UniqueFd;

constexpr mode_t kKeyFolderMode = 0755;
constexpr mode_t kKeyFileMode = 0600;

// The seventh word as Tolva writes it; none for IPv4 alone.
std::string_view ChoiceWord(AddressChoice choice) {
    switch (choice) {
        case AddressChoice::kIPv6:
            return "6";
        case AddressChoice::kBoth:
            return "46";
        case AddressChoice::kIPv4:
            break;
    }
    return {};
}

}  // namespace

std::string SentLines(const DomainEntry& e) {
    const std::string_view choice = ChoiceWord(e.addresses);
    return e.szName + "\n" + e.szEmail + "\n" + e.szProvider + " " + std::to_string(e.nAuto) + " " +
           std::to_string(e.nInterval) + " " + e.szSubdomain + " " + e.szSetPassword + " " +
           e.szDomainValue + (choice.empty() ? "" : " ") + std::string(choice) + "\n" + e.szUserId +
           " " + e.szPassword + "\n";
}

std::optional<std::string> LoadFingerprintKey(int keyFolder, bool make) {
    const std::string name(kFingerprintKeyName);
    if (UniqueFd file = OpenRegularFileAt(keyFolder, name)) {
        std::string key = ReadAtMost(file.get(), kFingerprintKeyBytes + 1);
        if (key.size() == kFingerprintKeyBytes) {
            return key;
        }
    }
    if (!make) {
        return std::nullopt;
    }
    std::string key(kFingerprintKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) !=
            1 ||
        !ReplaceFileAt(keyFolder, name, key, kKeyFileMode, kFingerprintKeyTempPrefix)) {
        return std::nullopt;
    }
    return key;
}

std::string FingerprintWithKey(std::string_view key, const DomainEntry& entry) {
    const std::string lines = SentLines(entry);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(lines.data()), lines.size(), mac.data(),
             &size) == nullptr) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[mac[i] >> 4];
        hex += kHex[mac[i] & 0xf];
    }
    return hex;
}

std::optional<std::string> LoadServiceKey(bool make) {
    UniqueFd gip = OpenGipFolder();
    UniqueFd folder =
        gip ? OpenFolderAt(gip.get(), std::string(kFingerprintKeyFolder), make, kKeyFolderMode)
            : UniqueFd();
    return folder ? LoadFingerprintKey(folder.get(), make) : std::nullopt;
}

std::string EntryFingerprint(const DomainEntry& entry, bool makeKey) {
    const std::optional<std::string> key = LoadServiceKey(makeKey);
    return key ? FingerprintWithKey(*key, entry) : std::string();
}

bool SameFingerprint(std::string_view a, std::string_view b) {
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsFingerprint(std::string_view text) {
    return text.size() == kFingerprintDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace zorvic
