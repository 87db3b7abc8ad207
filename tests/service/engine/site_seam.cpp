// Test build of zorvic only: replaces the built-in address-echo sites by the blank-separated list
// in TAMSEL_TEST_ECHO_SITES before the program starts, since the real sites cannot answer on
// loopback. The product program has no such switch.

#include <cstdlib>
#include <sstream>

#include "service/engine/echo_sites.h"

namespace {

const bool kSitesReplaced = [] {
    const char* list = std::getenv("TAMSEL_TEST_ECHO_SITES");
    if (list == nullptr) {
        return false;
    }
    std::array<std::string, zorvic::kEchoSiteCount> sites;
    std::istringstream words(list);
    for (auto& site : sites) {
        words >> site;
    }
    zorvic::SetBuiltInSites(sites);
    return true;
}();

}  // namespace
