#pragma once
// Captures the answer of an exchange: every byte to the answer file, and the reads up to the one
// that ends the header block to the header capture file. Also tells whether what arrived is a
// whole answer, so that a reset or cut-off answer is never taken for the server's word.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/http/answer_file.h"

namespace zorvic {

// Each read takes at most this many bytes.
inline constexpr std::size_t kReceiveBufferSize = 4096;
// The answer is written to disk as it arrives; a server that sends without end stops here.
inline constexpr std::size_t kAnswerLimit = 1024 * 1024;

// True when the bytes of one read (up to their first NUL) hold "\r\n\r\n", "\n\n" or "\r\r".
bool EndsHeaderBlock(std::string_view chunk);

// The shape of an answer as it arrives: a status line first ("HTTP/"), the end of the header
// block (the same three line-end pairs, found across reads), and the body measured against the
// header's Content-Length when it gives one.
class AnswerShape {
  public:
    void Add(std::string_view chunk);
    // The status line and the whole header block arrived.
    bool HeaderComplete() const;
    // The header announced a Content-Length that the body did not reach.
    bool BodyShort() const;

  private:
    void FindHeaderEnd(std::size_t from);

    std::string head_;              // the bytes up to the end of the header block
    std::size_t headerLength_ = 0;  // 0 while the header block has not ended
    std::optional<std::size_t> contentLength_;
    std::size_t bodyBytes_ = 0;
};

// How the reading of an answer ended.
enum class ReceiveEnd {
    kPeerClosed,    // the server ended the connection in order
    kLimitReached,  // kAnswerLimit bytes arrived; the rest is not read
    kReadFailed,    // a read error, a reset, a time-out or the exchange's deadline
    kWriteFailed,   // a file write failed
};

struct ReceivedAnswer {
    ReceiveEnd end = ReceiveEnd::kReadFailed;
    AnswerShape shape;
};

// Reads with ReceiveData until the peer closes, a read fails or kAnswerLimit bytes arrived.
ReceivedAnswer ReceiveAnswer(AnswerFile& answer, AnswerFile& header);

// The answer may be judged: it ended in order (or at the limit), holds a complete status line
// and header block, and is not shorter than it announced. Prints why not in debug mode.
bool IsWholeAnswer(const ReceivedAnswer& received);

}  // namespace zorvic
