#include "service/engine/answer_check.h"

#include "service/engine/engine_state.h"
#include "service/engine/text_reader.h"

namespace zorvic {

namespace {

// 1 when a piece holds the marker, 0 when none does, -1 when the file cannot be opened.
int FindMarker(const std::string& answerFile, const std::string& marker) {
    PieceReader reader(answerFile, kAnswerPieceLimit);
    if (!reader.IsOpen()) {
        return -1;
    }
    std::string piece;
    while (reader.Next(piece)) {
        if (piece.find(marker) != std::string::npos) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

bool CheckAnswer(const std::string& answerFile) {
    if (!mProfile.success.empty()) {
        return FindMarker(answerFile, mProfile.success) == 1;
    }
    if (!mProfile.fail.empty()) {
        return FindMarker(answerFile, mProfile.fail) != 1;
    }
    return true;
}

}  // namespace zorvic
