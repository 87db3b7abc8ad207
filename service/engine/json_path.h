#pragma once
// Reads one value out of a provider's JSON answer by a simple path such as "result[*].id": each
// step names an object member, and "[*]" after a name asks that member to be an array of exactly
// one element, which the path goes on into. The reader is bounded (input size, nesting depth,
// string length, path steps) and strict: a document that is not whole, valid JSON gives nothing,
// and so does any doubt about which record the value belongs to (a member named twice on the
// path, an array of no or several elements).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvic {

// An answer longer than this is not read at all.
inline constexpr std::size_t kJsonInputLimit = 64 * 1024;
// Objects and arrays nest at most this deep.
inline constexpr std::size_t kJsonDepthLimit = 32;
// A string (member name or value), decoded, holds at most this many bytes.
inline constexpr std::size_t kJsonStringLimit = 1024;
// A path holds at most this many steps.
inline constexpr std::size_t kJsonPathStepLimit = 8;
// The value read holds at most this many bytes.
inline constexpr std::size_t kJsonValueLimit = 255;

// The value at `path` in `json`: a string (decoded) or a number (as written). Nothing when the
// path is malformed, the document is not valid JSON within the limits, or the value is missing,
// ambiguous, empty, longer than kJsonValueLimit or of another kind; `why` then tells which.
std::optional<std::string> ReadJsonPath(std::string_view json, std::string_view path,
                                        std::string& why);

// True when `path` is a path ReadJsonPath takes.
bool IsJsonPath(std::string_view path);

}  // namespace zorvic
