#include "configurator/domains_core/helper_protocol.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tolva::helper {

std::optional<std::int32_t> ParseSettingNumber(std::string_view text) {
    const bool negative = text.starts_with('-');
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

namespace {

bool ContainsText(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// pkexec's messages as polkit 122 writes them, the more telling first: "Error executing command as
// another user: Not authorized" must not read as the "Error executing PROGRAM" of a helper
// that could not start.
struct PkexecText {
    std::string_view text;
    PkexecEnd end;
};
constexpr PkexecText kPkexecTexts[] = {
    {"request dismissed", PkexecEnd::Dismissed},
    {"no authentication agent", PkexecEnd::NoAgent},
    {"not authorized", PkexecEnd::NotAuthorized},
    {"error getting authority", PkexecEnd::PolkitUnreachable},
    {"error checking for authorization", PkexecEnd::PolkitUnreachable},
    {"error enumerating actions", PkexecEnd::PolkitUnreachable},
    {"cannot run program", PkexecEnd::HelperNotRun},
    {"error accessing", PkexecEnd::HelperNotRun},
    {"error executing", PkexecEnd::HelperNotRun},
};

}  // namespace

PkexecEnd ReadPkexecEnd(int exitCode, std::string_view errorText) {
    if (exitCode == kPkexecDismissed) {
        return PkexecEnd::Dismissed;
    }
    if (exitCode != kPkexecNotAuthorized) {
        return PkexecEnd::HelperRan;
    }
    for (const PkexecText& known : kPkexecTexts) {
        if (ContainsText(errorText, known.text)) {
            return known.end;
        }
    }
    return PkexecEnd::Unknown;
}

bool IsAcceptableSiteText(std::string_view text) {
    return text.size() <= kSiteTextBytes && std::none_of(text.begin(), text.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
           });
}

}  // namespace tolva::helper
