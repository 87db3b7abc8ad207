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

const std::string* TextIn(const std::string& piece, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (!text.empty() && piece.find(text) != std::string::npos) {
            return &text;
        }
    }
    return nullptr;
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

std::string FindAnswerText(const std::string& answerFile, const std::vector<std::string>& texts) {
    if (texts.empty()) {
        return {};
    }
    PieceReader reader(answerFile, kAnswerPieceLimit);
    std::string piece;
    // The first piece is the status line; the header lines end with the first empty line.
    bool inHeader = false;
    for (bool first = true; reader.Next(piece); first = false) {
        if (inHeader) {
            inHeader = !piece.empty();
            continue;
        }
        if (const std::string* text = TextIn(piece, texts)) {
            return *text;
        }
        inHeader = first;
    }
    return {};
}

AnswerJudgement JudgeAnswer(const std::string& answerFile) {
    if (std::string text = FindAnswerText(answerFile, mProfile.refuse); !text.empty()) {
        return {AnswerOutcome::kRefused, std::move(text)};
    }
    if (std::string text = FindAnswerText(answerFile, mProfile.retry); !text.empty()) {
        return {AnswerOutcome::kRetryLater, std::move(text)};
    }
    return {CheckAnswer(answerFile) ? AnswerOutcome::kSuccess : AnswerOutcome::kFail, {}};
}

}  // namespace zorvic
