#pragma once
// Base64 of RFC 4648, on one line, padded with "=": the Basic credential of an entry.

#include <string>
#include <string_view>

namespace zorvic {

std::string EncodeBase64(std::string_view text);

}  // namespace zorvic
