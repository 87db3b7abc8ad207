// zorvic's capture of values from a provider's login page (ReadLoginValues): the five slot names
// and the page from the input.
//
// Invariants: each captured value is at most 255 bytes lying within one piece of the page
// (nothing read past a piece); a link slot's value begins with "?"; a slot without a name captures
// nothing.

#include "service/engine/engine_state.h"
#include "service/engine/login_capture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile file("status.html");
    const std::vector<std::string> parts =
        tamsel::fuzz::SplitParts(tamsel::fuzz::AsText(data, size), zorvic::kLoginSlotCount + 1);
    zorvic::ResetEngineState();
    for (std::size_t slot = 0; slot < zorvic::kLoginSlotCount; ++slot) {
        // A profile value ends at its line end: a slot name holds no line feed.
        zorvic::mProfile.loginreq[slot] = parts[slot].substr(0, parts[slot].find('\n'));
    }
    const std::string& page = parts[zorvic::kLoginSlotCount];
    file.Write(page);
    zorvic::ReadLoginValues(file.path());
    const std::vector<std::string> pieces = tamsel::fuzz::Pieces(page, zorvic::kLoginPieceLimit);
    for (std::size_t slot = 0; slot < zorvic::kLoginSlotCount; ++slot) {
        const std::string& name = zorvic::mProfile.loginreq[slot];
        const std::string& value = zorvic::mLoginValue[slot];
        if (name.empty()) {
            Check(value.empty(), "a slot without a name captures nothing");
            continue;
        }
        Check(value.size() <= zorvic::kPageValueLimit, "a value of at most 255 bytes", value);
        Check(tamsel::fuzz::WithinOnePiece(pieces, value), "the value lies within one piece",
              value);
        if (name.find('?') != std::string::npos) {
            Check(value.empty() || value[0] == '?', "a link value begins with \"?\"", value);
        }
    }
    return 0;
}
