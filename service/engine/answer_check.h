#pragma once
// Judges a provider's answer by the marker texts of the current profile.

#include <string>

namespace zorvic {

// The answer is read in pieces of at most this many characters; a marker split by a piece
// boundary is not found.
inline constexpr std::size_t kAnswerPieceLimit = 255;

// With a "success=" marker: true when a piece holds it (an unreadable file fails). Otherwise
// with a "fail=" marker: false when a piece holds it (an unreadable file succeeds). A profile
// with no marker at all counts every answer as success.
bool CheckAnswer(const std::string& answerFile);

}  // namespace zorvic
