#include "service/engine/echo_sites.h"

#include <algorithm>

#include "service/common/service_state.h"
#include "service/engine/echo_sites_builtin.h"
#include "service/engine/text_reader.h"
#include "service/engine/url_parts.h"

namespace zorvic {

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string& BuiltInText() {
    static std::string text(kBuiltInEchoSites);
    return text;
}

std::string_view Trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool HoldsBlankOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f;
    });
}

// Why `site` cannot be asked; empty when it can.
std::string RefusalOf(std::string_view site, bool cut, std::size_t taken) {
    if (cut || site.size() > kEchoSiteURLLimit) {
        return "longer than " + std::to_string(kEchoSiteURLLimit) + " characters";
    }
    if (HoldsBlankOrControl(site)) {
        return "holds a blank or a control character";
    }
    if (!IsUsableURL(site)) {
        return "not an http:// or https:// address with a host";
    }
    if (taken == kEchoSiteLimit) {
        return "more than " + std::to_string(kEchoSiteLimit) + " sites";
    }
    return {};
}

class EchoSiteCollector {
  public:
    explicit EchoSiteCollector(EchoSiteList& list) : list_(list) {}

    void Add(std::string_view line, bool cut) {
        ++number_;
        std::string_view site = Trim(line);
        if (site.empty() || site.front() == '#') {
            return;
        }
        std::string refusal = RefusalOf(site, cut, list_.sites.size());
        if (!refusal.empty()) {
            list_.refused.push_back("line " + std::to_string(number_) + ": " + refusal);
            return;
        }
        list_.sites.emplace_back(site);
    }

  private:
    EchoSiteList& list_;
    std::size_t number_ = 0;
};

}  // namespace

EchoSiteList ParseEchoSites(std::string_view text) {
    EchoSiteList list;
    EchoSiteCollector collector(list);
    for (std::size_t lines = 0; !text.empty() && lines < kEchoSiteLineLimit; ++lines) {
        std::size_t end = text.find('\n');
        collector.Add(text.substr(0, end), false);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return list;
}

EchoSiteList LoadEchoSites() {
    LineReader reader(mPath + kEchoSitesFile, kWholeLineLimit);
    if (!reader.IsOpen()) {
        return ParseEchoSites(BuiltInEchoSitesText());
    }
    EchoSiteList list;
    list.fromFile = true;
    EchoSiteCollector collector(list);
    std::string line;
    for (std::size_t lines = 0; lines < kEchoSiteLineLimit && reader.Next(line); ++lines) {
        collector.Add(line, reader.LastLineCut());
    }
    return list;
}

std::string_view BuiltInEchoSitesText() {
    return BuiltInText();
}

void SetBuiltInEchoSitesForTest(std::string text) {
    BuiltInText() = std::move(text);
}

}  // namespace zorvic
