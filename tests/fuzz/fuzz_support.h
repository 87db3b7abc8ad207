#pragma once
// What the fuzz targets share: splitting one input into parts, a scratch file that readers of
// files are pointed at, and the check that stops the run when an invariant does not hold.
//
// Each target is built twice: with clang and libFuzzer (scripts/fuzz.sh), and with the normal
// build as a plain program that replays the saved corpus and the crash regressions (CTest).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tamsel::fuzz {

// Parts of an input are separated by this line; a missing part is empty. The fuzzers' dictionaries
// hold it, and seeds are written with it.
inline constexpr std::string_view kPartSeparator = "\n--8<--\n";

// The input split at kPartSeparator into exactly `count` parts; the last part takes the rest.
std::vector<std::string> SplitParts(std::string_view input, std::size_t count);

std::string_view AsText(const std::uint8_t* data, std::size_t size);

// A file in a folder of this process's own, rewritten for each input and removed at exit.
class ScratchFile {
  public:
    explicit ScratchFile(std::string_view name);
    const std::string& path() const { return path_; }
    void Write(std::string_view content) const;

  private:
    std::string path_;
};

// The folder of this process's scratch files (made on first use, removed at exit).
const std::string& ScratchFolder();

// Stops the run with a message when `holds` is false: the input is a crash for the fuzzer and a
// failure for the replay.
void Check(bool holds, std::string_view what, std::string_view detail = {});

// True when `part` occurs in `whole` (so every byte of it came from the input).
bool Within(std::string_view whole, std::string_view part);

// The pieces in which zorvic reads an answer page, by a model of the rule: each line (without
// its LF, and without a CR right before that LF) in pieces of at most `limit` bytes (an empty
// line is one empty piece), each piece ending at its first NUL for the reader.
std::vector<std::string> Pieces(std::string_view text, std::size_t limit);

// True when `part` lies within one of the pieces (an empty part always does).
bool WithinOnePiece(const std::vector<std::string>& pieces, std::string_view part);

// True when the text holds a CR, LF or NUL byte.
bool HasLineBreakOrNul(std::string_view text);

}  // namespace tamsel::fuzz
