#include "service/engine/echo_sites.h"

namespace zorvic {

namespace {

std::array<std::string, kEchoSiteCount>& Sites() {
    static std::array<std::string, kEchoSiteCount> sites = {
        ZORVIC_ECHO_SITE_1,
        ZORVIC_ECHO_SITE_2,
        ZORVIC_ECHO_SITE_3,
    };
    return sites;
}

}  // namespace

const std::string& BuiltInSite(std::size_t index) {
    return Sites().at(index);
}

void SetBuiltInSites(const std::array<std::string, kEchoSiteCount>& sites) {
    Sites() = sites;
}

}  // namespace zorvic
