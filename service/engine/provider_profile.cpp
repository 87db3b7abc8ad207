#include "service/engine/provider_profile.h"

#include <strings.h>

#include "platform/admin_profiles.h"
#include "service/engine/file_names.h"
#include "service/engine/text_reader.h"

namespace zorvic {

namespace {

bool StartsWithKey(std::string_view line, std::string_view key) {
    return line.size() >= key.size() && strncasecmp(line.data(), key.data(), key.size()) == 0;
}

std::string* ValueOf(std::string_view line, ProviderProfile& p, std::size_t& keyLength) {
    struct Key {
        std::string_view text;
        std::string ProviderProfile::*field;
    };
    static constexpr Key kKeys[] = {
        {"url=", &ProviderProfile::url},
        {"method=", &ProviderProfile::method},
        {"success=", &ProviderProfile::success},
        {"fail=", &ProviderProfile::fail},
        {"reqemail=", &ProviderProfile::reqemail},
        {"reqdom=", &ProviderProfile::reqdom},
        {"reqid=", &ProviderProfile::reqid},
        {"reqpass=", &ProviderProfile::reqpass},
        {"reqip=", &ProviderProfile::reqip},
        {"reqip6=", &ProviderProfile::reqip6},
        {"url6=", &ProviderProfile::url6},
        {"reqconst=", &ProviderProfile::reqconst},
        {"keep4=", &ProviderProfile::keep4},
        {"keep6=", &ProviderProfile::keep6},
        {"loginurl=", &ProviderProfile::loginurl},
        {"loginmethod=", &ProviderProfile::loginmethod},
        {"name=", &ProviderProfile::name},
        {"retryafter=", &ProviderProfile::retryafter},
        {"body=", &ProviderProfile::body},
        {"lookup.url=", &ProviderProfile::lookupurl},
        {"lookup.value=", &ProviderProfile::lookupvalue},
        {"ipv6=", &ProviderProfile::ipv6},
    };
    for (const auto& key : kKeys) {
        if (StartsWithKey(line, key.text)) {
            keyLength = key.text.size();
            return &(p.*key.field);
        }
    }
    static constexpr std::string_view kSlotKeys[kLoginSlotCount] = {
        "loginreq1=", "loginreq2=", "loginreq3=", "loginreq4=", "loginreq5="};
    for (std::size_t i = 0; i < kLoginSlotCount; ++i) {
        if (StartsWithKey(line, kSlotKeys[i])) {
            keyLength = kSlotKeys[i].size();
            return &p.loginreq[i];
        }
    }
    return nullptr;
}

// "refuse=", "retry=" and "header=": each line adds its text; an empty one adds nothing.
bool AddAnswerText(std::string_view line, ProviderProfile& p) {
    struct Key {
        std::string_view text;
        std::vector<std::string> ProviderProfile::*texts;
    };
    static constexpr Key kKeys[] = {{"refuse=", &ProviderProfile::refuse},
                                    {"retry=", &ProviderProfile::retry},
                                    {"header=", &ProviderProfile::header}};
    for (const auto& key : kKeys) {
        if (StartsWithKey(line, key.text)) {
            std::vector<std::string>& texts = p.*key.texts;
            const std::size_t limit =
                key.texts == &ProviderProfile::header ? kProfileHeaderLimit : kAnswerTextLimit;
            if (line.size() > key.text.size() && texts.size() < limit) {
                texts.emplace_back(line.substr(key.text.size()));
            }
            return true;
        }
    }
    return false;
}

}  // namespace

void ApplyProfileLine(std::string_view line, ProviderProfile& profile) {
    if (AddAnswerText(line, profile)) {
        return;
    }
    std::size_t keyLength = 0;
    std::string* value = ValueOf(line, profile, keyLength);
    if (value == nullptr) {
        return;
    }
    *value = std::string(line.substr(keyLength));
    // The HTTP client puts the method text, with its blank, at the start of the request line.
    if (value == &profile.method || value == &profile.loginmethod) {
        value->push_back(' ');
    }
}

std::string ProfilePath(std::string_view basePath, std::string_view provider) {
    if (!IsPlainFileName(provider)) {
        return {};
    }
    std::string path = std::string(basePath) + "tbl/" + std::string(provider) + ".ini";
    return path.size() <= kProfilePathLimit ? path : std::string();
}

std::string AdminProfilePath(std::string_view provider) {
    if (!IsPlainFileName(provider)) {
        return {};
    }
    std::string path =
        tamsel::platform::AdminProfileFolder() + "/" + std::string(provider) + ".ini";
    return path.size() <= kProfilePathLimit ? path : std::string();
}

bool ReadProviderProfile(const std::string& path, ProviderProfile& profile) {
    profile = ProviderProfile{};
    if (path.empty()) {
        return false;
    }
    LineReader reader(path, kWholeLineLimit);
    if (!reader.IsOpen()) {
        return false;
    }
    std::string line;
    while (reader.Next(line)) {
        if (!reader.LastLineCut() && line.size() <= kProfileLineLimit) {
            ApplyProfileLine(line, profile);
        }
    }
    return true;
}

bool HasLoginSlots(const ProviderProfile& profile) {
    for (const auto& slot : profile.loginreq) {
        if (!slot.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace zorvic
