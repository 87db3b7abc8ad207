#include "service/http/answer_capture.h"

#include <algorithm>
#include <array>

#include "service/common/console.h"
#include "service/http/connection.h"

namespace zorvic {

bool EndsHeaderBlock(std::string_view chunk) {
    const std::string_view text = chunk.substr(0, chunk.find('\0'));
    for (const std::string_view end : {"\r\n\r\n", "\n\n", "\r\r"}) {
        if (text.find(end) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool ReceiveAnswer(AnswerFile& answer, AnswerFile& header) {
    std::array<char, kReceiveBufferSize> buffer{};
    bool headerPhase = true;
    std::size_t total = 0;
    while (total < kAnswerLimit) {
        const std::size_t want = std::min(buffer.size(), kAnswerLimit - total);
        const int got = ReceiveData(buffer.data(), static_cast<int>(want));
        if (got <= 0) {
            return true;
        }
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (!answer.Write(chunk) || (headerPhase && !header.Write(chunk))) {
            DebugPrint("didn't write the answer.\n");
            return false;
        }
        headerPhase = headerPhase && !EndsHeaderBlock(chunk);
        total += chunk.size();
    }
    DebugPrint("Answer cut at %zu bytes.\n", kAnswerLimit);
    return true;
}

}  // namespace zorvic
