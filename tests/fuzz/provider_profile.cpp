// zorvic's reader of a provider profile tbl/<name>.ini: any bytes as the profile.
//
// Invariants: every value is the rest of one line of the input after its key, whole; no value
// holds a line feed or a NUL; a value and its key together hold at most 254 characters (the
// method values one blank more, which the reader appends); a line longer than that is never
// taken, neither cut nor in parts.

#include <array>
#include <utility>

#include "service/engine/provider_profile.h"
#include "service/engine/text_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;
using zorvic::ProviderProfile;

// Each value with the length of its key, "=" included.
std::vector<std::pair<const std::string*, std::size_t>> Values(const ProviderProfile& p) {
    std::vector<std::pair<const std::string*, std::size_t>> values = {
        {&p.url, 4},      {&p.success, 8},  {&p.fail, 5},    {&p.reqemail, 9},
        {&p.reqdom, 7},   {&p.reqid, 6},    {&p.reqpass, 8}, {&p.reqip, 6},
        {&p.reqconst, 9}, {&p.loginurl, 9}, {&p.name, 5},
    };
    for (const std::string& slot : p.loginreq) {
        values.emplace_back(&slot, 10);
    }
    return values;
}

void CheckValue(std::string_view input, const std::string& value, std::size_t keyLength) {
    Check(value.find_first_of(std::string_view("\n\0", 2)) == std::string::npos,
          "value without line feed or NUL", value);
    Check(keyLength + value.size() <= zorvic::kProfileLineLimit, "key and value within 254", value);
    Check(tamsel::fuzz::Within(input, value), "value taken from the input", value);
}

void CheckMethod(std::string_view input, const std::string& method, std::size_t keyLength) {
    if (method.empty()) {
        return;
    }
    Check(method.back() == ' ', "a method ends with the blank the reader appends", method);
    CheckValue(input, method.substr(0, method.size() - 1), keyLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile file("prov.ini");
    const std::string_view input = tamsel::fuzz::AsText(data, size);
    file.Write(input);
    ProviderProfile profile;
    Check(zorvic::ReadProviderProfile(file.path(), profile), "the profile opens");
    for (const auto& [value, keyLength] : Values(profile)) {
        CheckValue(input, *value, keyLength);
    }
    CheckMethod(input, profile.method, 7);
    CheckMethod(input, profile.loginmethod, 12);
    return 0;
}
