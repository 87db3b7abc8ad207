#include "service/engine/global_address.h"

#include <array>
#include <string_view>

#include "service/engine/echo_sites.h"
#include "service/engine/engine_state.h"
#include "service/engine/page_value.h"
#include "service/engine/text_reader.h"
#include "service/engine/url_parts.h"
#include "service/common/console.h"
#include "service/common/service_state.h"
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

bool AskSite(const std::string& site, std::string& address) {
    DebugPrint("Query GetGlobalIP\n");
    URLParts url = SplitURL(site);
    std::string answerFile = mPath + "status.html";
    if (GetHTTPText("", url.host, url.path, answerFile, url.query, "GET ", url.useTls) &&
        ReadStatusIP(answerFile, address)) {
        DebugPrint("Query GetGlobalIP Success = %s\n", address.c_str());
        return true;
    }
    DebugPrint("Query GetGlobalIP Fail. (%s)\n", mQueryIP != 0 ? mQueryIPSite.c_str() : "");
    return false;
}

}  // namespace

void GetGlobalIP(std::string& address) {
    for (std::size_t attempt = 0; attempt < (mQueryIP != 0 ? 1u : kEchoSiteCount); ++attempt) {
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
