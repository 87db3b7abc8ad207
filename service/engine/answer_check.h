#pragma once
// Judges a provider's answer by the marker texts of the current profile, and by its refusal and
// try-later texts.

#include <string>
#include <vector>

namespace zorvic {

// The answer is read in pieces of at most this many characters; a marker split by a piece
// boundary is not found.
inline constexpr std::size_t kAnswerPieceLimit = 255;
// The answer to a request a profile composes itself is read whole up to this many bytes.
inline constexpr std::size_t kWholeAnswerLimit = 128 * 1024;

// With a "success=" marker: true when a piece holds it (an unreadable file fails). Otherwise
// with a "fail=" marker: false when a piece holds it (an unreadable file succeeds). A profile
// with no marker at all counts every answer as success. A profile that composes its requests has
// its answer's lines searched whole instead (see JudgeAnswer).
bool CheckAnswer(const std::string& answerFile);

enum class AnswerOutcome {
    kSuccess,
    kFail,
    kRefused,     // a "refuse=" text: the entry is not sent again as it is
    kRetryLater,  // a "retry=" text: the entry waits before it is sent again
};

struct AnswerJudgement {
    AnswerOutcome outcome = AnswerOutcome::kFail;
    std::string text;  // the refusal or try-later text found; empty otherwise
};

// The first of `texts` found in the answer's status line or body, reading the answer from its
// start in pieces as CheckAnswer does; empty when none is there or the file cannot be read. The
// header lines between them are not searched: the server fills them freely (dates, lengths,
// identifiers), so a short text such as "911" could stand there by chance.
std::string FindAnswerText(const std::string& answerFile, const std::vector<std::string>& texts);

// A whole answer to an update request: a "refuse=" text found makes it refused, else a "retry="
// text makes it a request to try later, else the markers decide (CheckAnswer). A profile without
// those texts is judged by its markers alone. The answer to a request a profile composes itself
// (a JSON body on one long line) is judged the same way, but with its lines read whole (up to
// kWholeAnswerLimit bytes in all), not in pieces.
AnswerJudgement JudgeAnswer(const std::string& answerFile);

}  // namespace zorvic
