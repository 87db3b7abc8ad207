#pragma once
// The address-echo sites of automatic detection: the lines of echo-sites.txt in the base folder,
// or, where that file is missing, the list the program was built with (the same text as the
// file the package ships). One site a line: its URL and, after a blank, optionally one word that
// names the site's operator ("https://api.ipify.org/ ipify"); blank lines and lines that begin
// with "#" are ignored. Two sites of one operator never confirm each other, so a line without an
// operator counts as run by its own host (name and port, as the URL gives them).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorvic {

inline constexpr const char* kEchoSitesFile = "echo-sites.txt";
// No more sites than this are taken; later ones are refused.
inline constexpr std::size_t kEchoSiteLimit = 16;
// No more lines than this are read from the file, comments included.
inline constexpr std::size_t kEchoSiteLineLimit = 256;
// A site's URL holds at most this many characters, as a profile's URL does.
inline constexpr std::size_t kEchoSiteURLLimit = 255;
// An operator's word holds at most this many characters.
inline constexpr std::size_t kEchoOperatorLimit = 63;

struct EchoSite {
    std::string url;
    // Who runs the site, in lower case: the line's operator word, or the URL's host.
    std::string operatorName;
};

struct EchoSiteList {
    std::vector<EchoSite> sites;
    std::vector<std::string> refused;  // why lines were not taken ("line 3: ..."), in order
    bool fromFile = false;             // false: the built-in list
};

// The sites listed in `text`, with the lines refused and why.
EchoSiteList ParseEchoSites(std::string_view text);

// The sites of mPath + kEchoSitesFile, or the built-in list when that file cannot be opened.
EchoSiteList LoadEchoSites();

// How many different operators run the sites of `list`.
std::size_t OperatorCount(const EchoSiteList& list);

// The built-in list's text.
std::string_view BuiltInEchoSitesText();

// Replaces the built-in list's text for the rest of the process. Only tests call it (the product
// program has no switch that reaches it): the real sites cannot answer on loopback.
void SetBuiltInEchoSitesForTest(std::string text);

}  // namespace zorvic
