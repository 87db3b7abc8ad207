#include "service/engine/answer_check.h"

#include <cstdio>
#include <string_view>

#include "service/engine/engine_state.h"
#include "service/engine/request_template.h"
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

// The lines of an answer read whole (without their line ends), for a profile that composes its
// requests; `bodyFrom` is the index of the first body line.
struct WholeAnswer {
    std::vector<std::string> lines;
    std::size_t bodyFrom = 0;
    bool read = false;
};

WholeAnswer ReadWholeAnswer(const std::string& answerFile) {
    WholeAnswer answer;
    FilePtr file = OpenTextFile(answerFile);
    if (!file) {
        return answer;
    }
    answer.read = true;
    std::string text(kWholeAnswerLimit, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    std::string_view rest = text;
    bool inHeader = false;
    for (bool first = true; !rest.empty(); first = false) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        answer.lines.emplace_back(line);
        if (inHeader && line.empty()) {
            answer.bodyFrom = answer.lines.size();
        }
        inHeader = first || (inHeader && !line.empty());
    }
    if (answer.bodyFrom == 0) {
        answer.bodyFrom = answer.lines.size();  // no body: the status line alone is searched
    }
    return answer;
}

bool HoldsMarker(const WholeAnswer& answer, const std::string& marker) {
    for (const std::string& line : answer.lines) {
        if (line.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The markers' judgement of a whole answer, as CheckAnswer makes it of the pieces.
bool JudgeMarkers(const WholeAnswer& answer) {
    if (!mProfile.success.empty()) {
        return answer.read && HoldsMarker(answer, mProfile.success);
    }
    if (!mProfile.fail.empty()) {
        return !answer.read || !HoldsMarker(answer, mProfile.fail);
    }
    return true;
}

std::string WholeAnswerText(const WholeAnswer& answer, const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < answer.lines.size(); ++i) {
        if (i > 0 && i < answer.bodyFrom) {
            continue;  // a header line
        }
        if (const std::string* text = TextIn(answer.lines[i], texts)) {
            return *text;
        }
    }
    return {};
}

// A profile that composes its requests gets one JSON body, often longer than a piece: its
// answer's lines are searched whole, so that no marker or text is missed at a piece boundary.
AnswerJudgement JudgeWholeAnswer(const std::string& answerFile) {
    const WholeAnswer answer = ReadWholeAnswer(answerFile);
    if (std::string text = WholeAnswerText(answer, mProfile.refuse); !text.empty()) {
        return {AnswerOutcome::kRefused, std::move(text)};
    }
    if (std::string text = WholeAnswerText(answer, mProfile.retry); !text.empty()) {
        return {AnswerOutcome::kRetryLater, std::move(text)};
    }
    return {JudgeMarkers(answer) ? AnswerOutcome::kSuccess : AnswerOutcome::kFail, {}};
}

}  // namespace

bool CheckAnswer(const std::string& answerFile) {
    if (IsComposedProfile(mProfile)) {
        return JudgeMarkers(ReadWholeAnswer(answerFile));
    }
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
    if (IsComposedProfile(mProfile)) {
        return JudgeWholeAnswer(answerFile);
    }
    if (std::string text = FindAnswerText(answerFile, mProfile.refuse); !text.empty()) {
        return {AnswerOutcome::kRefused, std::move(text)};
    }
    if (std::string text = FindAnswerText(answerFile, mProfile.retry); !text.empty()) {
        return {AnswerOutcome::kRetryLater, std::move(text)};
    }
    return {CheckAnswer(answerFile) ? AnswerOutcome::kSuccess : AnswerOutcome::kFail, {}};
}

}  // namespace zorvic
