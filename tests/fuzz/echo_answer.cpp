// zorvic's reading of an echo site's answer in its three forms (AddressInEchoAnswer) and of the
// echo-site list (ParseEchoSites): any bytes as the answer file and as the list.
//
// Invariants: an address found is a canonical dotted IPv4 address that stands in the answer as
// it is, from an answer of status 200; a site taken from the list is an http:// or https://
// address of at most 255 characters without a blank or a control character, run by an operator
// named in lower case without blanks, and no more sites than the limit are taken.

#include <arpa/inet.h>

#include <algorithm>

#include "service/engine/echo_answer.h"
#include "service/engine/echo_sites.h"
#include "service/engine/global_address.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

void CheckAddress(std::string_view input, const std::string& address) {
    in_addr parsed{};
    Check(inet_pton(AF_INET, address.c_str(), &parsed) == 1, "a dotted IPv4 address", address);
    Check(zorvic::CanonicalIPv4(address) == address, "in canonical form", address);
    Check(input.find(address) != std::string_view::npos, "standing in the answer", address);
}

void CheckSites(std::string_view input) {
    const zorvic::EchoSiteList list = zorvic::ParseEchoSites(input);
    Check(list.sites.size() <= zorvic::kEchoSiteLimit, "no more sites than the limit");
    for (const zorvic::EchoSite& entry : list.sites) {
        const std::string& site = entry.url;
        Check(site.size() <= zorvic::kEchoSiteURLLimit, "a site of at most 255 bytes", site);
        std::string scheme = site.substr(0, site.find("://") + 3);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](char c) { return static_cast<char>(c | 0x20); });
        Check(scheme == "http://" || scheme == "https://", "an http or https address", site);
        Check(
            std::none_of(site.begin(), site.end(),
                         [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }),
            "no blank or control character", site);
        Check(input.find(site) != std::string_view::npos, "standing in the list", site);
        const std::string& name = entry.operatorName;
        Check(!name.empty() && name.size() <= std::max(zorvic::kEchoOperatorLimit, site.size()),
              "an operator of bounded length", name);
        Check(std::none_of(name.begin(), name.end(),
                           [](char c) {
                               return static_cast<unsigned char>(c) <= ' ' || c == 0x7f ||
                                      (c >= 'A' && c <= 'Z');
                           }),
              "an operator in lower case without blanks", name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile file("status.html");
    const std::string_view input = tamsel::fuzz::AsText(data, size);
    file.Write(input);
    if (const std::optional<std::string> address = zorvic::AddressInEchoAnswer(file.path())) {
        CheckAddress(input, *address);
        Check(zorvic::IsOkStatusLine(input), "only from an answer of status 200", *address);
    }
    if (const std::optional<std::string> address = zorvic::AddressInEchoBody(input)) {
        CheckAddress(input, *address);
    }
    CheckSites(input);
    return 0;
}
