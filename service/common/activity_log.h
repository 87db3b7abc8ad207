#pragma once
// The activity log: one time-stamped line per call, to log/<YYMMDD>.log under mPath when
// mLogEnabled is set, and to the console in debug mode.

#include <ctime>
#include <string>
#include <string_view>

namespace zorvic {

// Appends "[dd/Mon/yyyy:hh:mm:ss] text\n" (local standard time) to the day's file, opening and
// closing it for this one line; echoes the line to standard output in debug mode. A file that
// cannot be opened, or a path longer than 255 characters, drops the line silently.
void WriteLog(std::string_view text);

// mPath + "log/" + "YYMMDD" + ".log" for the day of `stamp`.
std::string LogFilePath(const std::tm& stamp);

// "dd/Mon/yyyy:hh:mm:ss" of `stamp`.
std::string LogTimeStamp(const std::tm& stamp);

}  // namespace zorvic
