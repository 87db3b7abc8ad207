#pragma once
// The request parameters of an entry's update request.

#include <array>
#include <optional>
#include <string>

#include "service/engine/domain_table.h"
#include "service/engine/provider_profile.h"

namespace zorvic {

// The addresses one request registers: the IPv4 address under the profile's "reqip=" (sent even
// when empty, so that the provider takes the address the request comes from), the IPv6 address
// under its "reqip6=", each only when present. A request to the profile's "url6=" registers the
// IPv6 address it comes from and carries none.
struct RequestAddresses {
    std::optional<std::string> ipv4;
    std::optional<std::string> ipv6;
    bool ipv6FromConnection = false;
};

// Named pairs of the profile's parameter names, each ending in "&", then the profile's "keep4="
// text when the request registers no IPv4 address and its "keep6=" text when it registers no IPv6
// address, the constant text and, when the profile names login slots, the captured values; the
// texts are joined by "&". Nothing is percent-encoded.
std::string ComposeParams(const ProviderProfile& profile, const DomainEntry& entry,
                          const RequestAddresses& addresses,
                          const std::array<std::string, kLoginSlotCount>& loginValues);

// The request of an IPv4 address alone, as every request was before IPv6.
inline std::string ComposeParams(const ProviderProfile& profile, const DomainEntry& entry,
                                 const std::string& globalIP,
                                 const std::array<std::string, kLoginSlotCount>& loginValues) {
    return ComposeParams(profile, entry, RequestAddresses{globalIP, std::nullopt}, loginValues);
}

}  // namespace zorvic
