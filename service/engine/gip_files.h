#pragma once
// The files the service keeps in gip/ (address caches, refusal records): folders are opened only
// when they are real folders, files only when they are regular files and never through a
// symbolic link, and a file is replaced in one step (a temporary file of our own naming in the
// same folder, then a rename), so that a reader never sees half a file and a link planted in a
// file's place is replaced, not followed.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/unnamed_file.h"

namespace zorvic {

// A temporary file of a replacement is named its prefix and this many random characters.
inline constexpr std::size_t kTempRandomLength = tamsel::platform::kTemporaryRandomLength;

// gip/ under mPath; invalid when it is missing or no real folder (a link to a folder is refused).
tamsel::platform::UniqueFd OpenGipFolder();

// The folder `name` in `folder`, made with `mode` first when `create` is set and it is missing;
// invalid when it cannot be made or is no real folder.
tamsel::platform::UniqueFd OpenFolderAt(int folder, const std::string& name, bool create,
                                        mode_t mode);

// A regular file in `folder` for reading, never through a link and never blocking on a FIFO;
// invalid otherwise.
tamsel::platform::UniqueFd OpenRegularFileAt(int folder, const std::string& name);

// At most `limit` bytes from the start of an open file.
std::string ReadAtMost(int fd, std::size_t limit);

// Replaces `name` in `folder` by a file holding `content`, with `mode` from its first byte on;
// false (and nothing changed) when it cannot be written whole.
bool ReplaceFileAt(int folder, const std::string& name, std::string_view content, mode_t mode,
                   std::string_view tempPrefix);

// Removes the files of `folder` named `tempPrefix` and kTempRandomLength more characters: the
// temporaries a killed process left. Nothing else is touched.
void RemoveTemporariesAt(int folder, std::string_view tempPrefix);

}  // namespace zorvic
