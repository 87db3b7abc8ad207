// The answer capture's detection of the end of the header block: the answer's bytes and the
// places where reads split them from the input (the first byte counts the splits, two bytes
// each give a place).
//
// Invariants: whether the header block is complete, where it ends and whether the body falls
// short of its Content-Length do not depend on how the bytes were split into reads; the header
// block is complete exactly when the answer starts with "HTTP/" before its first "\r\n\r\n",
// "\n\n" or "\r\r"; a read that ends the header block for the capture file ends it for the
// answer as well.

#include <algorithm>
#include <array>
#include <vector>

#include "service/http/answer_capture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

// The end of the header block, bytes up to and including its blank line; 0 for none.
std::size_t HeaderEnd(std::string_view answer) {
    std::size_t best = std::string_view::npos;
    std::size_t length = 0;
    for (std::string_view end : {"\r\n\r\n", "\n\n", "\r\r"}) {
        const std::size_t at = answer.find(end);
        if (at < best) {
            best = at;
            length = end.size();
        }
    }
    return best == std::string_view::npos ? 0 : best + length;
}

std::vector<std::size_t> Splits(std::string_view& input) {
    std::vector<std::size_t> places;
    if (input.empty()) {
        return places;
    }
    const std::size_t count = static_cast<unsigned char>(input[0]) % 16;
    input.remove_prefix(1);
    for (std::size_t i = 0; i < count && input.size() >= 2; ++i) {
        places.push_back(static_cast<unsigned char>(input[0]) * 256u +
                         static_cast<unsigned char>(input[1]));
        input.remove_prefix(2);
    }
    return places;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = tamsel::fuzz::AsText(data, size);
    std::vector<std::size_t> places = Splits(input);
    const std::string_view answer = input;
    for (std::size_t& place : places) {
        place = answer.empty() ? 0 : place % (answer.size() + 1);
    }
    places.push_back(answer.size());
    std::sort(places.begin(), places.end());

    zorvic::AnswerShape whole;
    whole.Add(answer);
    zorvic::AnswerShape split;
    bool headerPhase = true;
    std::size_t captured = 0;  // bytes the header capture file would receive
    std::size_t from = 0;
    for (std::size_t place : places) {
        const std::string_view chunk = answer.substr(from, place - from);
        if (chunk.empty()) {
            continue;  // a read gives at least one byte
        }
        if (headerPhase) {
            captured += chunk.size();
            headerPhase = !zorvic::EndsHeaderBlock(chunk);
        }
        split.Add(chunk);
        from = place;
    }
    Check(whole.HeaderComplete() == split.HeaderComplete(),
          "the header's end is found however the reads split it");
    Check(whole.BodyShort() == split.BodyShort(),
          "the body's shortfall is judged however the reads split it");
    const std::size_t end = HeaderEnd(answer);
    Check(whole.HeaderComplete() == (end >= 5 && answer.starts_with("HTTP/")),
          "a complete header block is a status line and a blank line");
    if (!headerPhase) {
        Check(end != 0 && end <= captured, "the capture file holds the whole header block");
    }
    return 0;
}
