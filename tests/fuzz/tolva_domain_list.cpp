// Tolva's reader of a profile's domain list: any bytes as the profile.
//
// Invariants: every domain is one line of the input after the header, split at its first "=":
// its key holds no "=", neither key nor value holds a line feed, and key, "=" and value together
// hold at most 1023 bytes (a longer line is cut, never continued on the next line); no domain is
// found unless the input holds the header line.

#include "configurator/domains_core/domain_list.h"
#include "configurator/domains_core/line_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

std::string_view View(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tamsel::fuzz::AsText(data, size);
    const QByteArray text(input.data(), static_cast<qsizetype>(input.size()));
    const std::vector<tolva::DomainLine> lines = tolva::ParseDomainList(text);
    Check(lines.empty() || text.toUpper().contains(tolva::kDomainListHeader),
          "domains only after the header");
    for (const tolva::DomainLine& line : lines) {
        Check(!line.key.contains('='), "a key holds no \"=\"", View(line.key));
        Check(!line.key.contains('\n') && !line.value.contains('\n'),
              "key and value without line feed");
        Check(line.key.size() + 1 + line.value.size() <= tolva::kLineBytes,
              "a domain line of at most 1023 bytes");
        const QByteArray whole = line.key + '=' + line.value;
        Check(tamsel::fuzz::Within(input, View(whole)), "the domain line comes from the input",
              View(whole));
    }
    return 0;
}
