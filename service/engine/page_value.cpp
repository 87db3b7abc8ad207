#include "service/engine/page_value.h"

namespace zorvic {

bool IsValueEnd(char c) {
    return c == '"' || c == ' ' || c == '>' || c == '\r' || c == '\n';
}

std::string_view PageValueAt(std::string_view line, std::size_t start) {
    while (start < line.size() && line[start] == '"') {
        ++start;
    }
    std::size_t pos = start;
    while (pos < line.size() && IsValueEnd(line[pos])) {
        ++pos;
    }
    while (pos < line.size() && !IsValueEnd(line[pos])) {
        ++pos;
    }
    return start < line.size() ? line.substr(start, pos - start) : std::string_view{};
}

}  // namespace zorvic
