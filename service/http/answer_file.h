#pragma once
// One file that receives (part of) an answer. It ends up holding exactly the bytes written in
// this exchange, on every path: nothing written means an empty file. It may hold what a server
// echoed of the request (passwords, credentials, cookies): it is readable by its owner only.
//
// The old content is not cut off at opening but at the end, at the length written. Emptying a
// file at opening makes ext4 push its new content to the disk at closing (its safeguard for
// truncate-and-rewrite), which costs milliseconds per exchange; cutting at the end does not.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zorvic {

// The mode of answer files, from their creation on.
inline constexpr unsigned kAnswerFileMode = 0600;

using tamsel::platform::UniqueFd;

class AnswerFile {
  public:
    // Opens (creating) `name` for writing, mode 0600; nothing when it cannot be opened, or is a
    // symbolic link or anything but a regular file. An existing file is made 0600 first.
    static std::optional<AnswerFile> Open(const std::string& name);

    AnswerFile(AnswerFile&&) = default;
    AnswerFile& operator=(AnswerFile&&) = default;
    ~AnswerFile() { Finish(); }

    bool Write(std::string_view bytes);
    // Cuts the file at the bytes written and closes it. False when that failed.
    bool Finish();

  private:
    explicit AnswerFile(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
    std::size_t written_ = 0;
};

}  // namespace zorvic
