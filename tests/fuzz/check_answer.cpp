// zorvic's judgement of a provider's answer (CheckAnswer): the "success=" and "fail=" markers and
// the answer file from the input.
//
// Invariants: with a "success=" marker the answer succeeds exactly when a line holds the marker,
// with only a "fail=" marker exactly when none does, and without a marker always; checked where
// the answer's lines fit one piece and the marker is one line without a CR (elsewhere only that
// nothing breaks).

#include "service/engine/answer_check.h"
#include "service/engine/engine_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

bool FitsThePieces(std::string_view answer, std::string_view marker) {
    if (marker.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
        answer.find('\0') != std::string_view::npos) {
        return false;
    }
    for (std::size_t start = 0; start <= answer.size();) {
        const std::size_t feed = answer.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? answer.size() : feed;
        if (end - start >= zorvic::kAnswerPieceLimit) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool LineHolds(std::string_view answer, std::string_view marker) {
    for (std::size_t start = 0; start <= answer.size();) {
        const std::size_t feed = answer.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? answer.size() : feed;
        if (answer.substr(start, end - start).find(marker) != std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile file("setup.html");
    const std::vector<std::string> parts =
        tamsel::fuzz::SplitParts(tamsel::fuzz::AsText(data, size), 3);
    zorvic::ResetEngineState();
    zorvic::mProfile.success = parts[0].substr(0, parts[0].find('\n'));
    zorvic::mProfile.fail = parts[1].substr(0, parts[1].find('\n'));
    const std::string& answer = parts[2];
    file.Write(answer);
    const bool judged = zorvic::CheckAnswer(file.path());
    const std::string& marker =
        zorvic::mProfile.success.empty() ? zorvic::mProfile.fail : zorvic::mProfile.success;
    if (marker.empty()) {
        Check(judged, "an answer without a marker to look for succeeds");
    } else if (FitsThePieces(answer, marker)) {
        const bool holds = LineHolds(answer, marker);
        Check(judged == (zorvic::mProfile.success.empty() ? !holds : holds),
              "the answer is judged by its marker", marker);
    }
    return 0;
}
