#pragma once
// The folders the helper writes in, opened so that nobody but root can have a say in where the
// writes land.

#include <string>

#include "platform/unique_fd.h"

namespace tolva::helper {

// Opens an absolute folder one name at a time from "/", never through a symbolic link. Every
// folder on the way must belong to root and be writable by root alone, except that a folder
// above the last may be writable by others when it is sticky (as /tmp is: nobody but root may
// then rename or remove root's entries in it). The last folder must be root's alone. Gives an
// unopened descriptor when any of that does not hold, with the reason in `why`.
tamsel::platform::UniqueFd OpenRootsFolder(const std::string& path, std::string& why);

// Whether the open folder `fd` is root's and writable by root alone; otherwise the reason, with
// the folder's name `shown`, in `why`.
bool IsRootsAlone(int fd, const std::string& shown, std::string& why);

// The folder of the running program itself (from /proc/self/exe), never one a caller names.
std::string OwnFolder();

}  // namespace tolva::helper
