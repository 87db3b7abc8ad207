#pragma once
// Copies of the shipped provider profiles for passes against loopback imitations: a profile's
// text as shipped, and the same text with the host of chosen address keys moved to a loopback
// server, every other byte unchanged.

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

namespace zorvic::test {

inline std::string ReadShipped(const std::string& profile) {
    std::ifstream in(std::string(TAMSEL_SHIPPED_TBL_DIR) + "/" + profile + ".ini",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` with every line that begins with one of `keys` followed by `origin` (scheme and host)
// and "/" given `loopback` in place of the host; the scheme and the rest of the line stay.
// `replaced` counts the lines changed.
inline std::string WithHostReplaced(const std::string& text,
                                    std::initializer_list<std::string_view> keys,
                                    const std::string& origin, const std::string& loopback,
                                    int& replaced) {
    const std::string scheme = origin.substr(0, origin.find("://") + 3);
    std::istringstream in(text);
    std::string copy;
    replaced = 0;
    for (std::string line; std::getline(in, line);) {
        for (const std::string_view key : keys) {
            if (line.starts_with(std::string(key) + origin + "/")) {
                line =
                    std::string(key) + scheme + loopback + line.substr(key.size() + origin.size());
                ++replaced;
            }
        }
        copy += line + "\n";
    }
    return copy;
}

}  // namespace zorvic::test
