#include "service/engine/url_parts.h"

#include <strings.h>

namespace zorvic {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

URLParts SplitURL(std::string_view url) {
    URLParts parts;
    parts.useTls = StartsWithNoCase(url, "https");
    std::size_t hostStart = parts.useTls ? 8 : 7;
    std::string_view rest = url.size() > hostStart ? url.substr(hostStart) : std::string_view{};
    std::size_t slash = rest.find('/');
    parts.host = std::string(rest.substr(0, slash));
    std::string_view after = slash != std::string_view::npos ? rest.substr(slash + 1) : "";
    parts.path.reserve(after.size() + 1);
    parts.path.push_back('/');
    parts.path.append(after);
    if (std::size_t mark = after.find('?'); mark != std::string_view::npos) {
        parts.query = std::string(after.substr(mark + 1));
    }
    return parts;
}

bool IsUsableURL(std::string_view url) {
    std::size_t hostStart = 0;
    if (StartsWithNoCase(url, "https://")) {
        hostStart = 8;
    } else if (StartsWithNoCase(url, "http://")) {
        hostStart = 7;
    } else {
        return false;
    }
    return url.size() > hostStart && url[hostStart] != '/';
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace zorvic
