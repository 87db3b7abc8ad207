#include "service/http/http_request.h"

#include <algorithm>
#include <vector>

#include "service/http/connection.h"

namespace zorvic {

namespace {

constexpr std::string_view kUserAgentLine =
    "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::string_view kAcceptLine =
    "\r\nAccept: image/gif, image/x-bitmap, image/jpeg, image/pjpeg, */*";
constexpr std::string_view kAcceptLanguageLine = "\r\nAccept-Language: ja";
constexpr std::string_view kPragmaLine = "\r\nPragma: no-cache";
constexpr std::string_view kContentTypeLine = "\r\nContent-Type: application/x-www-form-urlencoded";
constexpr std::string_view kProxyConnectionLine = "\r\nProxy-Connection: Keep-Alive";

bool IsPost(std::string_view method) {
    return method.find("POST") != std::string_view::npos;
}

bool HoldsLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view CutAtQuery(std::string_view text) {
    return text.substr(0, text.find('?'));
}

std::string RefererLine(const RequestParts& parts) {
    std::string line = "\r\nReferer: http";
    line += parts.useTls ? "s" : "";
    line += "://";
    line += parts.targetHost;
    line += parts.path;
    return std::string(CutAtQuery(line));
}

bool IsGet(std::string_view method) {
    return method == "GET ";
}

std::string ComposeOwn(const RequestParts& parts) {
    std::string request(parts.method);
    request += parts.path;
    request += " HTTP/1.0";
    if (!parts.credential.empty()) {
        request += "\r\nAuthorization: Basic ";
        request += parts.credential;
    }
    request += kUserAgentLine;
    for (const std::string& line : parts.headers) {
        request += "\r\n";
        request += line;
    }
    request += "\r\nHost: ";
    request += parts.targetHost;
    if (!parts.data.empty() || !IsGet(parts.method)) {
        request += "\r\nContent-Length: " + std::to_string(parts.data.size());
    }
    request += "\r\n\r\n";
    request += parts.data;
    return request;
}

std::string Compose(const RequestParts& parts) {
    if (parts.composed) {
        return ComposeOwn(parts);
    }
    std::string request(parts.method);
    request += parts.path;
    const bool post = IsPost(parts.method);
    if (post) {
        request.resize(CutAtQuery(request).size());
    }
    request += " HTTP/1.0";
    if (!parts.credential.empty()) {
        request += "\r\nAuthorization: Basic ";
        request += parts.credential;
    }
    request += kUserAgentLine;
    request += kAcceptLine;
    request += kAcceptLanguageLine;
    if (post) {
        request += RefererLine(parts);
        request += kContentTypeLine;
        request += "\r\nContent-Length: " + std::to_string(parts.data.size());
    } else {
        request += kPragmaLine;
    }
    request += "\r\nHost: ";
    request += parts.targetHost;
    request += kProxyConnectionLine;
    request += "\r\n\r\n";
    if (post) {
        request += parts.data;
    }
    return request;
}

std::string Stars(std::string_view text) {
    return std::string(text.size(), '*');
}

}  // namespace

std::string_view RequestRefusal(const RequestParts& parts) {
    if (HoldsLineBreakOrNul(parts.method) || HoldsLineBreakOrNul(parts.targetHost) ||
        HoldsLineBreakOrNul(parts.path)) {
        return "method, host or path holds a CR, LF or NUL byte";
    }
    if (parts.headers.size() > kHeaderLineLimit) {
        return "more than 8 header lines";
    }
    for (const std::string& line : parts.headers) {
        if (HoldsLineBreakOrNul(line) || line.find(':') == std::string::npos) {
            return "a header line holds a CR, LF or NUL byte or no colon";
        }
    }
    if (parts.path.size() >= kPathBufferSize) {
        return "path longer than 255 bytes";
    }
    if (parts.targetHost.size() >= kResolveBufferSize) {
        return "host longer than 127 bytes";
    }
    if (!parts.composed && IsPost(parts.method) &&
        RefererLine(parts).size() >= kRefererBufferSize) {
        return "Referer line longer than 255 bytes";
    }
    if (Compose(parts).size() >= kRequestBufferSize) {
        return "request longer than 4099 bytes";
    }
    return {};
}

std::optional<std::string> ComposeRequest(const RequestParts& parts) {
    if (!RequestRefusal(parts).empty()) {
        return std::nullopt;
    }
    return Compose(parts);
}

std::string MaskedPath(std::string_view path) {
    const std::size_t query = path.find('?');
    if (query == std::string_view::npos) {
        return std::string(path);
    }
    return std::string(path.substr(0, query + 1)) + Stars(path.substr(query + 1));
}

std::string MaskedRequest(const RequestParts& parts) {
    const std::string path = MaskedPath(parts.path);
    const std::string credential = Stars(parts.credential);
    const std::string data = Stars(parts.data);
    std::vector<std::string> headers;
    for (const std::string& line : parts.headers) {
        // The name and the blanks after its colon stay; the value is masked whole.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            headers.push_back(Stars(line));
            continue;
        }
        const std::size_t value = std::min(line.find_first_not_of(' ', colon + 1), line.size());
        headers.push_back(line.substr(0, value) + Stars(line.substr(value)));
    }
    RequestParts masked = parts;
    masked.path = path;
    masked.credential = credential;
    masked.data = data;
    masked.headers = headers;
    return Compose(masked);
}

}  // namespace zorvic
