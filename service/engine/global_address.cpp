#include "service/engine/global_address.h"

#include <arpa/inet.h>

#include <array>
#include <string_view>

#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/engine/echo_sites.h"
#include "service/engine/engine_state.h"
#include "service/engine/page_value.h"
#include "service/engine/text_reader.h"
#include "service/engine/url_parts.h"
#include "service/http/http_client.h"

namespace zorvic {

namespace {

// Field names an address-echo page may use, in the order they are looked for in a piece.
constexpr std::array<std::string_view, 4> kAddressFields = {
    "name=ip ",
    "name=\"ip\" ",
    "name=\"ipaddress\"",
    "name=ipaddress",
};

// The "=" of the field's value is looked for from this offset into the field name.
constexpr std::size_t kValueSearchOffset = 6;

bool FindAddressInPiece(std::string_view piece, std::string& address) {
    for (std::string_view field : kAddressFields) {
        std::size_t at = piece.find(field);
        if (at == std::string_view::npos) {
            continue;
        }
        std::size_t equals = piece.find('=', at + kValueSearchOffset);
        if (equals == std::string_view::npos) {
            return false;
        }
        address = std::string(PageValueAt(piece, equals + 1).substr(0, kPageValueLimit));
        return true;
    }
    return false;
}

// The page's value when it is a dotted IPv4 address, in canonical form: nothing else ever
// reaches a request, the console, the log or the cache.
std::optional<std::string> AddressInPage(const std::string& answerFile) {
    std::string value;
    if (!ReadStatusIP(answerFile, value)) {
        return std::nullopt;
    }
    return CanonicalIPv4(value);
}

bool AskSite(const std::string& site, std::string& address) {
    DebugPrint("Query GetGlobalIP\n");
    URLParts url = SplitURL(site);
    std::string answerFile = mPath + "status.html";
    if (GetHTTPText("", url.host, url.path, answerFile, url.query, "GET ", url.useTls)) {
        if (std::optional<std::string> found = AddressInPage(answerFile)) {
            address = *found;
            DebugPrint("Query GetGlobalIP Success = %s\n", address.c_str());
            return true;
        }
    }
    DebugPrint("Query GetGlobalIP Fail. (%s)\n", mQueryIP != 0 ? mQueryIPSite.c_str() : "");
    return false;
}

}  // namespace

std::optional<std::string> CanonicalIPv4(std::string_view text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &parsed) != 1 ||
        text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &parsed, canonical, sizeof canonical) == nullptr) {
        return std::nullopt;
    }
    return std::string(canonical);
}

void GetGlobalIP(std::string& address) {
    for (std::size_t attempt = 0;
         attempt < (mQueryIP != 0 ? 1u : kEchoSiteCount) && !IsStopRequested(); ++attempt) {
        std::string site = mQueryIP != 0 ? mQueryIPSite : BuiltInSite(attempt);
        if (site.empty()) {
            // A user-site setting without a site falls back to the built-in sites for the rest
            // of this run; the stored setting is left as it is.
            site = BuiltInSite(attempt);
            mQueryIP = 0;
        }
        if (AskSite(site, address)) {
            return;
        }
    }
}

bool ReadStatusIP(const std::string& answerFile, std::string& address) {
    PieceReader reader(answerFile, kStatusPieceLimit);
    if (!reader.IsOpen()) {
        return false;
    }
    std::string piece;
    while (reader.Next(piece)) {
        if (FindAddressInPiece(piece, address)) {
            return true;
        }
    }
    return false;
}

}  // namespace zorvic
