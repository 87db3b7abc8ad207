// zorvic's reading of an address-echo page (ReadStatusIP) and the check of what it found
// (CanonicalIPv4): any bytes as the answer file.
//
// Invariants: the value found is at most 255 bytes lying within one piece of the page (nothing
// read past a piece: no line feed, no NUL, nothing of the next piece); only a dotted IPv4 address
// passes the check, in its canonical form, so nothing else can reach a request, the log or the
// cache.

#include <arpa/inet.h>

#include "service/engine/engine_state.h"
#include "service/engine/global_address.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

void CheckCanonical(const std::string& value) {
    const std::optional<std::string> address = zorvic::CanonicalIPv4(value);
    if (!address) {
        return;
    }
    Check(address->size() >= 7 && address->size() <= 15, "an address of 7 to 15 characters",
          *address);
    Check(address->find_first_not_of("0123456789.") == std::string::npos,
          "an address of digits and dots", *address);
    in_addr parsed{};
    Check(inet_pton(AF_INET, address->c_str(), &parsed) == 1, "the address reads back");
    Check(zorvic::CanonicalIPv4(*address) == address, "the canonical form is its own");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile file("status.html");
    const std::string_view input = tamsel::fuzz::AsText(data, size);
    file.Write(input);
    std::string address = "unchanged";
    if (!zorvic::ReadStatusIP(file.path(), address)) {
        Check(address == "unchanged", "no address leaves the caller's text as it was");
        return 0;
    }
    Check(address.size() <= zorvic::kPageValueLimit, "a value of at most 255 bytes", address);
    Check(tamsel::fuzz::WithinOnePiece(tamsel::fuzz::Pieces(input, zorvic::kStatusPieceLimit),
                                       address),
          "the value lies within one piece of the page", address);
    CheckCanonical(address);
    return 0;
}
