// The reader of the lookup step's JSON answers (ReadJsonPath): a path and a document from the
// input.
//
// Invariants: a value read is 1 to kJsonValueLimit bytes and comes without a reason, nothing
// comes with one; the reading does not depend on blanks around the document; the same document
// as the only member "w" of an object gives the same value by the path "w.PATH" (unless the extra
// level or bytes reach a limit); and in a document without escapes a plain value read stands as
// written.

#include <string>

#include "service/engine/json_path.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

bool IsPlain(const std::string& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\' || c == '/') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts =
        tamsel::fuzz::SplitParts(tamsel::fuzz::AsText(data, size), 2);
    const std::string& path = parts[0];
    const std::string& json = parts[1];
    std::string why;
    const std::optional<std::string> value = zorvic::ReadJsonPath(json, path, why);
    Check(value.has_value() == why.empty(), "a reason comes exactly when no value does");
    if (value) {
        Check(!value->empty() && value->size() <= zorvic::kJsonValueLimit,
              "a value read is 1 to 255 bytes");
        // A document without escapes writes the value as it is.
        if (IsPlain(*value) && json.find('\\') == std::string::npos) {
            Check(json.find("\"" + *value + "\"") != std::string::npos ||
                      json.find(*value) != std::string::npos,
                  "a plain value stands in the document as written");
        }
    }
    std::string blankWhy;
    if (json.size() + 2 <= zorvic::kJsonInputLimit) {
        Check(zorvic::ReadJsonPath(" " + json + "\n", path, blankWhy) == value,
              "blanks around the document change nothing");
    }
    if (zorvic::IsJsonPath(path) && json.size() + 6 <= zorvic::kJsonInputLimit) {
        std::string wrappedWhy;
        const std::optional<std::string> wrapped =
            zorvic::ReadJsonPath("{\"w\":" + json + "}", "w." + path, wrappedWhy);
        const bool limitReached =
            wrappedWhy == "nested too deep" || wrappedWhy == "the path is malformed";
        if (!limitReached) {
            Check(wrapped == value, "one more level around the document changes nothing");
        }
    }
    return 0;
}
