#pragma once
// The activity log: one time-stamped line per call, to log/<YYMMDD>.log under mPath when
// mLogEnabled is set, and to the console in debug mode.

#include <string_view>

namespace zorvic {

void WriteLog(std::string_view text);

}  // namespace zorvic
