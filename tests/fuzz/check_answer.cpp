// zorvic's judgement of a provider's answer (CheckAnswer): the "success=" and "fail=" markers and
// the answer file from the input.
//
// Invariants: with a "success=" marker the answer succeeds exactly when one of its pieces holds
// the marker (a marker split by a piece boundary is not found), with only a "fail=" marker
// exactly when none does, and without a marker always.

#include "service/engine/answer_check.h"
#include "service/engine/engine_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile file("setup.html");
    const std::vector<std::string> parts =
        tamsel::fuzz::SplitParts(tamsel::fuzz::AsText(data, size), 3);
    zorvic::ResetEngineState();
    // A profile value ends at its line end or its first NUL.
    auto value = [](const std::string& part) {
        return part.substr(0, part.find_first_of(std::string_view("\n\0", 2)));
    };
    zorvic::mProfile.success = value(parts[0]);
    zorvic::mProfile.fail = value(parts[1]);
    const std::string& answer = parts[2];
    file.Write(answer);
    const bool judged = zorvic::CheckAnswer(file.path());
    const std::string& marker =
        zorvic::mProfile.success.empty() ? zorvic::mProfile.fail : zorvic::mProfile.success;
    if (marker.empty()) {
        Check(judged, "an answer without a marker to look for succeeds");
        return 0;
    }
    const bool holds = tamsel::fuzz::WithinOnePiece(
        tamsel::fuzz::Pieces(answer, zorvic::kAnswerPieceLimit), marker);
    Check(judged == (zorvic::mProfile.success.empty() ? !holds : holds),
          "the answer is judged by its marker in one piece", marker);
    return 0;
}
