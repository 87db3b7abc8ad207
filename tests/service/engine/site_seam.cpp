// Test build of zorvic only: replaces the built-in address-echo sites by the blank-separated list
// in TAMSEL_TEST_ECHO_SITES, and the destination whose route tells this machine's own address by
// TAMSEL_TEST_ROUTE_PROBE, before the program starts, since the real sites cannot answer on
// loopback and the tests must not depend on this machine's address. The product program has no
// such switch.

#include <cstdlib>
#include <sstream>
#include <string>

#include "service/engine/echo_sites.h"
#include "service/engine/local_address.h"

namespace {

const bool kSitesReplaced = [] {
    // Unless a test names another destination (an empty one keeps the real route), the route
    // asked is loopback's, whose source is never public: the echo sites are always asked.
    const char* probe = std::getenv("TAMSEL_TEST_ROUTE_PROBE");
    if (probe == nullptr) {
        zorvic::SetRouteProbeForTest("127.0.0.1");
    } else if (*probe != '\0') {
        zorvic::SetRouteProbeForTest(probe);
    }
    const char* list = std::getenv("TAMSEL_TEST_ECHO_SITES");
    if (list == nullptr) {
        return false;
    }
    std::string text;
    std::istringstream words(list);
    for (std::string site; words >> site;) {
        text += site + "\n";
    }
    zorvic::SetBuiltInEchoSitesForTest(text);
    return true;
}();

}  // namespace
