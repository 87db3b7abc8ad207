#pragma once
// Copies of the shipped provider profiles for passes against loopback imitations: a profile's
// text as shipped, and the same text with the host of chosen address keys moved to a loopback
// server, every other byte unchanged.

#include <strings.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// The texts of the profile's lines that begin with `key` ("refuse=", "retry="; case ignored, as
// the service reads keys), in file order.
inline std::vector<std::string> ProfileTexts(const std::string& profile, const std::string& key) {
    std::vector<std::string> texts;
    std::istringstream in(profile);
    for (std::string line; std::getline(in, line);) {
        if (strncasecmp(line.c_str(), key.c_str(), key.size()) == 0 && line.size() > key.size()) {
            texts.push_back(line.substr(key.size()));
        }
    }
    return texts;
}

}  // namespace zorvic::test
