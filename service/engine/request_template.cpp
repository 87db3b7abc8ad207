#include "service/engine/request_template.h"

#include <strings.h>

namespace zorvic {

namespace {

// The longest placeholder name, braces left out.
constexpr std::size_t kPlaceholderNameLimit = 16;

const std::string* ValueNamed(std::string_view name, const TemplateValues& values) {
    struct Name {
        std::string_view text;
        std::string TemplateValues::*field;
    };
    static constexpr Name kNames[] = {
        {"subdomain", &TemplateValues::subdomain},
        {"domain", &TemplateValues::domain},
        {"setpassword", &TemplateValues::setpassword},
        {"email", &TemplateValues::email},
        {"user", &TemplateValues::user},
        {"password", &TemplateValues::password},
        {"address", &TemplateValues::address},
        {"type", &TemplateValues::type},
        {"id", &TemplateValues::id},
    };
    for (const Name& known : kNames) {
        if (known.text == name) {
            return &(values.*known.field);
        }
    }
    return nullptr;
}

bool IsPlaceholderChar(char c) {
    return (c >= 'a' && c <= 'z') || c == '.';
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendPercentEncoded(std::string& out, std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        }
    }
}

void AppendJsonEscaped(std::string& out, std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

bool AppendValue(std::string& out, std::string_view value, TemplateEncoding encoding,
                 std::string& why) {
    switch (encoding) {
        case TemplateEncoding::kUrl:
            AppendPercentEncoded(out, value);
            return true;
        case TemplateEncoding::kJson:
            AppendJsonEscaped(out, value);
            return true;
        case TemplateEncoding::kHeader:
            if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
                why = "a value would put a CR, LF or NUL byte into a header line";
                return false;
            }
            out += value;
            return true;
    }
    return false;
}

bool IsJsonBody(const std::vector<std::string>& headers) {
    static constexpr std::string_view kName = "content-type:";
    for (const std::string& line : headers) {
        if (line.size() >= kName.size() &&
            strncasecmp(line.c_str(), kName.data(), kName.size()) == 0 &&
            line.find("json") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool FillHeaders(const ProviderProfile& profile, const TemplateValues& values,
                 std::vector<std::string>& headers, std::string& why) {
    for (const std::string& line : profile.header) {
        std::optional<std::string> filled =
            FillTemplate(line, values, TemplateEncoding::kHeader, why);
        if (!filled) {
            return false;
        }
        headers.push_back(std::move(*filled));
    }
    return true;
}

}  // namespace

TemplateValues ValuesOf(const DomainEntry& entry, const std::string& address, bool ipv6) {
    TemplateValues values;
    values.subdomain = entry.szSubdomain;
    values.domain = entry.szDomainValue;
    values.setpassword = entry.szSetPassword;
    values.email = entry.szEmail;
    values.user = entry.szUserId;
    values.password = entry.szPassword;
    values.address = address;
    values.type = ipv6 ? "AAAA" : "A";
    return values;
}

std::optional<std::string> FillTemplate(std::string_view text, const TemplateValues& values,
                                        TemplateEncoding encoding, std::string& why) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c != '{') {
            out += c;
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && end - at - 1 <= kPlaceholderNameLimit &&
               IsPlaceholderChar(text[end])) {
            ++end;
        }
        const std::string_view name = text.substr(at + 1, end - at - 1);
        if (end >= text.size() || text[end] != '}' || name.empty()) {
            out += c;  // no placeholder: the brace of a JSON object, say
            ++at;
            continue;
        }
        const std::string* value = ValueNamed(name, values);
        if (value == nullptr) {
            why = "the placeholder {" + std::string(name) + "} names no value";
            return std::nullopt;
        }
        if (!AppendValue(out, *value, encoding, why)) {
            return std::nullopt;
        }
        at = end + 1;
    }
    return out;
}

bool IsComposedProfile(const ProviderProfile& profile) {
    return !profile.header.empty() || !profile.body.empty() || !profile.lookupurl.empty();
}

bool IsComposedMethod(std::string_view method) {
    return method == "GET " || method == "POST " || method == "PUT " || method == "PATCH ";
}

std::optional<ComposedRequest> ComposeUpdate(const ProviderProfile& profile,
                                             const TemplateValues& values, std::string& why) {
    ComposedRequest request;
    request.method = profile.method;
    std::optional<std::string> url = FillTemplate(profile.url, values, TemplateEncoding::kUrl, why);
    if (!url || !FillHeaders(profile, values, request.headers, why)) {
        return std::nullopt;
    }
    request.url = std::move(*url);
    const TemplateEncoding bodyEncoding =
        IsJsonBody(request.headers) ? TemplateEncoding::kJson : TemplateEncoding::kUrl;
    std::optional<std::string> body = FillTemplate(profile.body, values, bodyEncoding, why);
    if (!body) {
        return std::nullopt;
    }
    request.body = std::move(*body);
    return request;
}

std::optional<ComposedRequest> ComposeLookup(const ProviderProfile& profile,
                                             const TemplateValues& values, std::string& why) {
    ComposedRequest request;
    request.method = "GET ";
    std::optional<std::string> url =
        FillTemplate(profile.lookupurl, values, TemplateEncoding::kUrl, why);
    if (!url || !FillHeaders(profile, values, request.headers, why)) {
        return std::nullopt;
    }
    request.url = std::move(*url);
    return request;
}

}  // namespace zorvic
