#pragma once

#include <string>

namespace tolva::helper {

// Saves `content` as ddns.tbl in the folder `folder` (an open descriptor of the helper's own
// folder, already checked to be root's alone), after checking it as the service and Tolva read
// it back (`base` is the folder's path, under which the service counts its paths). The table is
// replaced atomically and never through a link: it keeps the owner, group and owner and group
// permission bits of the file it replaces; a new table is root's, mode 0640 with the table
// group when that group exists, else 0600. Gives the helper's exit code, with the reason in
// `why` when it is not kDone.
int SaveTable(int folder, const std::string& base, const std::string& content, std::string& why);

}  // namespace tolva::helper
