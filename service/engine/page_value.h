#pragma once
// Values of form fields and links in a web page line.

#include <cstddef>
#include <string_view>

namespace zorvic {

// True for the characters that end a value in a page: double quote, blank, ">" and line ends.
bool IsValueEnd(char c);

// The value that starts at `start` (just after its "="): double quotes there are passed over,
// and the value ends before the first value end that follows its first character that is none.
std::string_view PageValueAt(std::string_view line, std::size_t start);

}  // namespace zorvic
