#pragma once
// Captures the answer of an exchange: every byte to the answer file, and the reads up to the one
// that ends the header block to the header capture file.

#include <cstddef>
#include <string_view>

#include "service/http/answer_file.h"

namespace zorvic {

// Each read takes at most this many bytes.
inline constexpr std::size_t kReceiveBufferSize = 4096;
// The answer is written to disk as it arrives; a server that sends without end stops here.
inline constexpr std::size_t kAnswerLimit = 1024 * 1024;

// True when the bytes of one read (up to their first NUL) hold "\r\n\r\n", "\n\n" or "\r\r".
bool EndsHeaderBlock(std::string_view chunk);

// Reads with ReceiveData until the peer closes, a read fails or kAnswerLimit bytes arrived.
// False only when a file write failed.
bool ReceiveAnswer(AnswerFile& answer, AnswerFile& header);

}  // namespace zorvic
