#pragma once
// Requests a profile composes itself: its "url=", "header=" and "body=" lines (and those of its
// lookup step) are templates whose placeholders name the entry's fields, each filled in encoded
// for where it stands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/engine/domain_table.h"
#include "service/engine/provider_profile.h"

namespace zorvic {

// Where a placeholder stands, which decides how its value is written there.
enum class TemplateEncoding {
    kUrl,     // percent-encoded: every byte but A-Z a-z 0-9 - . _ ~
    kJson,    // a JSON string's content: " \ and control characters escaped
    kHeader,  // as it is; a value with CR, LF or NUL is refused
};

// The values the placeholders name: {subdomain}, {domain}, {setpassword}, {email}, {user},
// {password}, {address}, {type} and {id} (the value the lookup step read; empty before it).
struct TemplateValues {
    std::string subdomain;
    std::string domain;
    std::string setpassword;
    std::string email;
    std::string user;
    std::string password;
    std::string address;
    std::string type;  // "A" for an IPv4 address, "AAAA" for an IPv6 one
    std::string id;
};

// The entry's values for one address ("AAAA" when `ipv6`).
TemplateValues ValuesOf(const DomainEntry& entry, const std::string& address, bool ipv6);

// The template with each placeholder replaced by its value encoded as `encoding` says; "{" that
// does not begin a placeholder stays as written. Nothing, with `why` telling, when a placeholder
// names no known value or a value may not stand there.
std::optional<std::string> FillTemplate(std::string_view text, const TemplateValues& values,
                                        TemplateEncoding encoding, std::string& why);

// One request ready for the HTTP client.
struct ComposedRequest {
    std::string url;
    std::string method;  // with its blank: "PUT "
    std::vector<std::string> headers;
    std::string body;
};

// True when the profile composes its requests itself ("header=", "body=" or "lookup.url=").
bool IsComposedProfile(const ProviderProfile& profile);

// True when a composed profile's method is one it may use: GET, POST, PUT or PATCH.
bool IsComposedMethod(std::string_view method);

// The update request of a composed profile for `values`; the body is JSON-escaped when a header
// line says "Content-Type: ...json...", else percent-encoded as a form.
std::optional<ComposedRequest> ComposeUpdate(const ProviderProfile& profile,
                                             const TemplateValues& values, std::string& why);

// The GET of the lookup step ("lookup.url=" with the profile's header lines, no body).
std::optional<ComposedRequest> ComposeLookup(const ProviderProfile& profile,
                                             const TemplateValues& values, std::string& why);

}  // namespace zorvic
