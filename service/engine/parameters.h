#pragma once
// The request parameters of an entry's update request.

#include <array>
#include <string>

#include "service/engine/domain_table.h"
#include "service/engine/provider_profile.h"

namespace zorvic {

// Named pairs of the profile's parameter names, each ending in "&", then the constant text and,
// when the profile names login slots, the captured values. Nothing is percent-encoded.
std::string ComposeParams(const ProviderProfile& profile, const DomainEntry& entry,
                          const std::string& globalIP,
                          const std::array<std::string, kLoginSlotCount>& loginValues);

}  // namespace zorvic
