// The filling of a composed request's templates (FillTemplate) with a hostile value in every
// placeholder: the template and the value from the input.
//
// Invariants: in a URL the filled text holds no byte outside the template's own but letters,
// digits, "-._~" and "%XX"; in a header line a value with CR, LF or NUL is refused and no filled
// line holds one the template did not; a value filled into a JSON string reads back, through
// the lookup step's JSON reader, as the value itself.

#include <string>

#include "service/engine/json_path.h"
#include "service/engine/request_template.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;
using tamsel::fuzz::HasLineBreakOrNul;
using zorvic::TemplateEncoding;
using zorvic::TemplateValues;

TemplateValues AllOf(const std::string& value) {
    TemplateValues values;
    for (std::string* field :
         {&values.subdomain, &values.domain, &values.setpassword, &values.email, &values.user,
          &values.password, &values.address, &values.type, &values.id}) {
        *field = value;
    }
    return values;
}

bool IsUrlSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '%';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts =
        tamsel::fuzz::SplitParts(tamsel::fuzz::AsText(data, size), 2);
    const std::string& text = parts[0];
    const std::string& value = parts[1];
    const TemplateValues values = AllOf(value);
    std::string why;

    // A URL of the value alone: only unreserved bytes and escapes.
    const std::optional<std::string> url =
        zorvic::FillTemplate("{subdomain}", values, TemplateEncoding::kUrl, why);
    Check(url.has_value(), "a URL takes every value");
    for (const char c : *url) {
        Check(IsUrlSafe(c), "a value in a URL is percent-encoded", *url);
    }

    // The template as a header line.
    why.clear();
    const std::optional<std::string> header =
        zorvic::FillTemplate(text, values, TemplateEncoding::kHeader, why);
    if (header) {
        Check(HasLineBreakOrNul(text) || !HasLineBreakOrNul(*header),
              "a header line gets no CR, LF or NUL from a value", *header);
    } else {
        Check(!why.empty(), "a refused line says why");
    }

    // A JSON string of the value reads back as the value.
    why.clear();
    const std::optional<std::string> json =
        zorvic::FillTemplate(R"({"v":"{id}"})", values, TemplateEncoding::kJson, why);
    Check(json.has_value(), "a JSON body takes every value");
    if (!value.empty() && value.size() <= zorvic::kJsonValueLimit) {
        std::string readWhy;
        Check(zorvic::ReadJsonPath(*json, "v", readWhy) == value,
              "a value filled into a JSON string reads back as itself", *json);
    }
    return 0;
}
