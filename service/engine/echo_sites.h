#pragma once
// The built-in address-echo sites, asked in this order in automatic detection mode: two
// plain-HTTP root pages, then an HTTPS page at "/ddns/p13.php". Their addresses are set when the
// program is built (CMake cache variables ZORVIC_ECHO_SITE_1 to _3).

#include <array>
#include <cstddef>
#include <string>

namespace zorvic {

inline constexpr std::size_t kEchoSiteCount = 3;

// The address of built-in site `index` (0, 1 or 2).
const std::string& BuiltInSite(std::size_t index);

// Replaces the built-in list for the rest of the process. Only test builds call it (the product
// program has no switch that reaches it): the real sites cannot answer on loopback.
void SetBuiltInSites(const std::array<std::string, kEchoSiteCount>& sites);

}  // namespace zorvic
