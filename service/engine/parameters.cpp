#include "service/engine/parameters.h"

namespace zorvic {

namespace {

std::string LoginTail(const ProviderProfile& profile,
                      const std::array<std::string, kLoginSlotCount>& loginValues) {
    std::string tail;
    for (std::size_t slot = 0; slot < kLoginSlotCount; ++slot) {
        const std::string& name = profile.loginreq[slot];
        if (name.empty()) {
            continue;
        }
        const std::string& value = loginValues[slot];
        if (value.find('?') != std::string::npos) {
            tail += value;
        } else {
            tail += name + "=" + value + "&";
        }
    }
    return tail;
}

void AppendPair(std::string& params, const std::string& name, const std::string& value) {
    if (!name.empty()) {
        params += name + "=" + value + "&";
    }
}

// Adds a constant text, joined to what stands before it by "&".
void AppendText(std::string& tail, const std::string& text) {
    if (text.empty()) {
        return;
    }
    if (!tail.empty()) {
        tail += "&";
    }
    tail += text;
}

}  // namespace

std::string ComposeParams(const ProviderProfile& profile, const DomainEntry& entry,
                          const RequestAddresses& addresses,
                          const std::array<std::string, kLoginSlotCount>& loginValues) {
    std::string tail;
    if (!addresses.ipv4) {
        AppendText(tail, profile.keep4);
    }
    if (!addresses.ipv6 && !addresses.ipv6FromConnection) {
        AppendText(tail, profile.keep6);
    }
    AppendText(tail, profile.reqconst);
    if (HasLoginSlots(profile)) {
        if (!tail.empty()) {
            tail += "&";
        }
        tail += LoginTail(profile, loginValues);
    }
    std::string params;
    AppendPair(params, profile.reqemail, entry.szEmail);
    AppendPair(params, profile.reqdom, entry.szDomainValue);
    AppendPair(params, profile.reqid, entry.szSubdomain);
    AppendPair(params, profile.reqpass, entry.szSetPassword);
    if (addresses.ipv4) {
        AppendPair(params, profile.reqip, *addresses.ipv4);
    }
    if (addresses.ipv6) {
        AppendPair(params, profile.reqip6, *addresses.ipv6);
    }
    return params + tail;
}

}  // namespace zorvic
