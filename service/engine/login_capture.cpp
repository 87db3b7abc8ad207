#include "service/engine/login_capture.h"

#include <algorithm>
#include <array>

#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/engine/engine_state.h"
#include "service/engine/page_value.h"
#include "service/engine/text_reader.h"
#include "service/engine/url_parts.h"
#include "service/http/http_client.h"

namespace zorvic {

namespace {

// Link slot ("?" in its name): the piece's query from its first "?"; the piece ends there for
// the later slots.
void CaptureLink(std::string& piece, const std::string& name, std::string& value) {
    std::size_t mark = piece.find('?');
    if (piece.find(name) == std::string::npos || mark == std::string::npos) {
        return;
    }
    std::size_t end = mark + 1;
    while (end < piece.size() && !IsValueEnd(piece[end])) {
        ++end;
    }
    value = piece.substr(mark, std::min(end - mark, kPageValueLimit));
    piece.resize(end);
}

// Field slot: the value attribute of an input field named `name`, searched in the lower-case
// copy; on a find the copy becomes the piece with its letters kept, cut where the value ends.
void CaptureField(const std::string& piece, std::string& search, const std::string& name,
                  std::string& value) {
    if (search.find("<input ") == std::string::npos) {
        return;
    }
    std::size_t at = search.find(" name=");
    if (at != std::string::npos) {
        at = search.find(name, at);
    }
    if (at != std::string::npos) {
        at = search.find("value=", at);
    }
    if (at == std::string::npos) {
        return;
    }
    search = piece;
    std::size_t start = at + 6;
    std::string_view found = PageValueAt(search, std::min(start, search.size()));
    std::size_t end = found.empty()
                          ? std::min(start, search.size())
                          : static_cast<std::size_t>(found.data() - search.data()) + found.size();
    value = std::string(found.substr(0, kPageValueLimit));
    search.resize(end);
}

void ReadLoginPiece(std::string& piece) {
    std::string search = piece;
    std::transform(search.begin(), search.end(), search.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    for (std::size_t slot = 0; slot < kLoginSlotCount; ++slot) {
        const std::string& name = mProfile.loginreq[slot];
        if (name.empty()) {
            continue;
        }
        if (name.find('?') != std::string::npos) {
            CaptureLink(piece, name, mLoginValue[slot]);
        } else if (mLoginValue[slot].empty()) {
            CaptureField(piece, search, name, mLoginValue[slot]);
        }
    }
}

}  // namespace

void FillLoginURL(std::string_view loginurl, const DomainEntry& entry) {
    mLoginURL.clear();
    mLoginURLShown.clear();
    if (loginurl.find('?') == std::string_view::npos) {
        mLoginURL = std::string(loginurl);
        mLoginURLShown = mLoginURL;
        return;
    }
    const std::array<const std::string*, kLoginPlaceholders> values = {
        &entry.szSubdomain, &entry.szSetPassword, &entry.szDomainValue};
    int filled = 0;
    for (std::size_t i = 0; i < loginurl.size(); ++i) {
        char next = i + 1 < loginurl.size() ? loginurl[i + 1] : '\0';
        if (loginurl[i] == '%' && next == 's' && filled < kLoginPlaceholders) {
            mLoginURL += *values[filled++];
            mLoginURLShown += kMaskedValue;
            ++i;
        } else if (loginurl[i] == '%' && next == '%') {
            mLoginURL += '%';
            mLoginURLShown += '%';
            ++i;
        } else {
            mLoginURL += loginurl[i];
            mLoginURLShown += loginurl[i];
        }
    }
}

void GetLoginValue(std::string_view method, std::string_view credential) {
    if (IsStopRequested()) {
        return;  // no exchange starts after a stop
    }
    DebugPrint("Request URL (GetLoginValue) = %s\n", mLoginURLShown.c_str());
    URLParts url = SplitURL(mLoginURL);
    // The debug texts of the exchange show the address as the line above does: every value
    // filled into a placeholder masked, wherever it stands.
    URLParts shown = SplitURL(mLoginURLShown);
    std::string answerFile = mPath + "status.html";
    if (GetHTTPText(credential, url.host, url.path, answerFile, url.query, method, url.useTls,
                    ShownTarget{shown.host, shown.path})) {
        ReadLoginValues(answerFile);
    }
}

void ReadLoginValues(const std::string& answerFile) {
    PieceReader reader(answerFile, kLoginPieceLimit);
    std::string piece;
    while (reader.Next(piece)) {
        ReadLoginPiece(piece);
    }
}

}  // namespace zorvic
