#pragma once
// Files that get a name only once they are complete: made without a name (O_TMPFILE) in the
// folder they are to live in, written, then linked under a temporary name that is at once put
// in place of the file they replace. A process that dies before the link leaves nothing behind.
// Where the kernel or the file system cannot make such files, callers fall back to a named
// temporary file.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace tamsel::platform {

// A temporary name is a prefix and this many random letters and digits.
inline constexpr std::size_t kTemporaryRandomLength = 6;

// `prefix` and kTemporaryRandomLength random letters and digits.
std::string TemporaryName(const std::string& prefix);

// A new regular file without a name, open for writing, in the folder `path` (relative to
// `folder`, which may be AT_FDCWD), with `mode`; invalid with errno set when it cannot be made.
UniqueFd OpenUnnamedFile(int folder, const std::string& path, mode_t mode);

// True when the errno of a failed OpenUnnamedFile means that the kernel or the file system has
// no files without a name, rather than that the folder may not be written.
bool NoUnnamedFiles(int error);

// A new regular file named TemporaryName(`prefix`) in `folder` (which may be AT_FDCWD), open
// for writing, with `mode`, never through a link; other names are tried while one is taken. Its
// name goes to `name`; invalid with errno set when none could be made.
UniqueFd OpenNamedTemporary(int folder, const std::string& prefix, mode_t mode, std::string& name);

// Links the file without a name `fd` under TemporaryName(`prefix`) (relative to `folder`, which
// may be AT_FDCWD), trying other names while one is taken, and gives that name in `name`; false
// with errno set when no name could be given.
bool LinkUnderTemporaryName(int fd, int folder, const std::string& prefix, std::string& name);

}  // namespace tamsel::platform
