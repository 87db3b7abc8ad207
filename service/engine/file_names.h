#pragma once
// Names from the domain table that become file names under a fixed folder (gip/, tbl/).

#include <string_view>

namespace zorvic {

// False for a name that would reach outside its folder or is no file name at all: empty, ".",
// "..", or holding "/" or a zero byte.
bool IsPlainFileName(std::string_view name);

}  // namespace zorvic
