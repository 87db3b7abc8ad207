// The composition of the requests zorvic sends, from hostile values: a provider profile, a record
// of the domain table, a login page and an address-echo page from the input, each read by zorvic's
// own reader; then the login request and the update request as the pass composes them.
//
// Invariants: a request that may be sent has a request line and header lines without any CR, LF
// or NUL of their own (no header can be added and no line split), exactly the header lines of its
// method, a path of at most 255 bytes and at most 4099 bytes in all, the POST body as composed;
// the named parameters each appear as "name=value&"; the debug form of a request has the same
// length, with the credential, the query and the body wholly masked.

#include <string>
#include <vector>

#include "service/common/service_state.h"
#include "service/engine/base64.h"
#include "service/engine/domain_table.h"
#include "service/engine/engine_state.h"
#include "service/engine/global_address.h"
#include "service/engine/login_capture.h"
#include "service/engine/parameters.h"
#include "service/engine/provider_profile.h"
#include "service/engine/url_parts.h"
#include "service/http/http_request.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;
using tamsel::fuzz::HasLineBreakOrNul;
using zorvic::RequestParts;

enum Part { kProfile, kRecord, kLoginPage, kEchoPage, kPartCount };

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool IsPost(std::string_view method) {
    return method.find("POST") != std::string_view::npos;
}

std::vector<std::string_view> HeadLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (true) {
        const std::size_t end = head.find("\r\n");
        lines.push_back(head.substr(0, end));
        if (end == std::string_view::npos) {
            return lines;
        }
        head.remove_prefix(end + 2);
    }
}

bool AllStars(std::string_view text) {
    return text.find_first_not_of('*') == std::string_view::npos;
}

void CheckMasked(const RequestParts& parts, const std::string& request) {
    const std::string masked = zorvic::MaskedRequest(parts);
    Check(masked.size() == request.size(), "the debug form has the request's length");
    const std::size_t head = masked.find(kHeaderEnd);
    if (!parts.credential.empty()) {
        const std::string label = "\r\nAuthorization: Basic ";
        const std::size_t at = masked.find(label) + label.size();
        Check(AllStars(std::string_view(masked).substr(at, parts.credential.size())),
              "the debug form masks the credential", masked);
    }
    const std::size_t query = parts.path.find('?');
    if (!IsPost(parts.method) && query != std::string_view::npos) {
        const std::size_t from = parts.method.size() + query + 1;
        Check(AllStars(std::string_view(masked).substr(from, parts.path.size() - query - 1)),
              "the debug form masks the query", masked);
    }
    if (IsPost(parts.method)) {
        Check(AllStars(std::string_view(masked).substr(head + kHeaderEnd.size())),
              "the debug form masks the body");
    }
}

void CheckRequest(const RequestParts& parts) {
    const std::optional<std::string> request = zorvic::ComposeRequest(parts);
    Check(request.has_value() == zorvic::RequestRefusal(parts).empty(),
          "a request is composed exactly when it is not refused");
    if (!request) {
        return;
    }
    Check(request->size() < zorvic::kRequestBufferSize, "a request of at most 4099 bytes");
    Check(parts.path.size() < zorvic::kPathBufferSize, "a path of at most 255 bytes");
    const std::size_t headEnd = request->find(kHeaderEnd);
    Check(headEnd != std::string::npos, "the request has its header end");
    const std::vector<std::string_view> lines =
        HeadLines(std::string_view(*request).substr(0, headEnd));
    const bool post = IsPost(parts.method);
    const std::size_t expected = 1 + (parts.credential.empty() ? 0 : 1) + 3 + (post ? 3 : 1) + 2;
    Check(lines.size() == expected, "exactly the header lines of the method", *request);
    for (std::string_view line : lines) {
        Check(!HasLineBreakOrNul(line), "no CR, LF or NUL inside a request line", line);
    }
    // A POST drops the query: the request line is cut at its first "?".
    std::string first = std::string(parts.method) + std::string(parts.path);
    first = post ? first.substr(0, first.find('?')) : first;
    Check(lines[0] == first + " HTTP/1.0", "the request line is method, path and version",
          lines[0]);
    Check(lines[lines.size() - 2] == "Host: " + std::string(parts.targetHost),
          "the Host line names the host");
    const std::string_view body = std::string_view(*request).substr(headEnd + kHeaderEnd.size());
    Check(body == (post ? parts.data : std::string_view()), "the body is the data of a POST");
    CheckMasked(parts, *request);
}

void CheckParams(const std::string& params) {
    const zorvic::ProviderProfile& p = zorvic::mProfile;
    const zorvic::DomainEntry& e = zorvic::mEntry;
    const std::pair<const std::string*, const std::string*> pairs[] = {
        {&p.reqemail, &e.szEmail},      {&p.reqdom, &e.szDomainValue},  {&p.reqid, &e.szSubdomain},
        {&p.reqpass, &e.szSetPassword}, {&p.reqip, &zorvic::mGlobalIP},
    };
    for (const auto& [name, value] : pairs) {
        if (!name->empty()) {
            Check(tamsel::fuzz::Within(params, *name + "=" + *value + "&"),
                  "a named parameter appears as name=value&", *name);
        }
    }
    Check(params.ends_with(p.reqconst) || zorvic::HasLoginSlots(p),
          "the constant ends the parameters");
}

void CheckLoginRequest() {
    zorvic::FillLoginURL(zorvic::mProfile.loginurl, zorvic::mEntry);
    const zorvic::URLParts url = zorvic::SplitURL(zorvic::mLoginURL);
    CheckRequest(RequestParts{zorvic::mProfile.loginmethod, url.path, zorvic::mCredential,
                              url.query, url.host, url.useTls});
}

// The update request as the pass composes it: for GET the parameters follow the path after a
// "?", unless they begin with one.
void CheckUpdateRequest() {
    const zorvic::URLParts url = zorvic::SplitURL(zorvic::mProfile.url);
    std::string path = url.path;
    const std::string& method = zorvic::mProfile.method;
    const bool get = method.size() >= 3 && (method[0] | 0x20) == 'g' && (method[1] | 0x20) == 'e' &&
                     (method[2] | 0x20) == 't';
    if (get) {
        if (zorvic::mParams.empty() || zorvic::mParams[0] != '?') {
            path += "?";
        }
        path += zorvic::mParams;
    }
    CheckRequest(
        RequestParts{method, path, zorvic::mCredential, zorvic::mParams, url.host, url.useTls});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile profileFile("prov.ini");
    static const tamsel::fuzz::ScratchFile tableFile("ddns.tbl");
    static const tamsel::fuzz::ScratchFile loginFile("status.html");
    static const tamsel::fuzz::ScratchFile echoFile("echo.html");
    const std::vector<std::string> parts =
        tamsel::fuzz::SplitParts(tamsel::fuzz::AsText(data, size), kPartCount);
    zorvic::ResetEngineState();
    profileFile.Write(parts[kProfile]);
    tableFile.Write(parts[kRecord]);
    loginFile.Write(parts[kLoginPage]);
    echoFile.Write(parts[kEchoPage]);

    zorvic::ReadProviderProfile(profileFile.path(), zorvic::mProfile);
    zorvic::LineReader table(tableFile.path(), zorvic::kWholeLineLimit);
    if (!zorvic::ReadDomainRecord(table, zorvic::mEntry) ||
        !zorvic::IsWithinFieldLimits(zorvic::mEntry)) {
        return 0;  // the pass sends nothing for such a record
    }
    std::string found;
    if (zorvic::ReadStatusIP(echoFile.path(), found)) {
        zorvic::mGlobalIP = zorvic::CanonicalIPv4(found).value_or("");
    }
    if (!zorvic::mEntry.szUserId.empty()) {
        zorvic::mCredential =
            zorvic::EncodeBase64(zorvic::mEntry.szUserId + ":" + zorvic::mEntry.szPassword);
    }
    if (zorvic::HasLoginSlots(zorvic::mProfile)) {
        CheckLoginRequest();
        zorvic::ReadLoginValues(loginFile.path());
    }
    zorvic::mParams = zorvic::ComposeParams(zorvic::mProfile, zorvic::mEntry, zorvic::mGlobalIP,
                                            zorvic::mLoginValue);
    CheckParams(zorvic::mParams);
    CheckUpdateRequest();
    return 0;
}
