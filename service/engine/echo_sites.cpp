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

bool HoldsControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < ' ' && c != '\t') || byte == 0x7f;
    });
}

bool IsOperatorCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// Why the line's `url` and `operatorWord` (empty when the line names none) cannot be asked; empty
// when they can.
std::string RefusalOf(std::string_view line, std::string_view url, std::string_view operatorWord,
                      bool cut, std::size_t taken) {
    if (cut || url.size() > kEchoSiteURLLimit) {
        return "longer than " + std::to_string(kEchoSiteURLLimit) + " characters";
    }
    if (HoldsControl(line)) {
        return "holds a control character";
    }
    if (!IsUsableURL(url)) {
        return "not an http:// or https:// address with a host";
    }
    if (operatorWord.find_first_of(kBlanks) != std::string_view::npos) {
        return "more than one word after the address";
    }
    if (operatorWord.size() > kEchoOperatorLimit) {
        return "an operator longer than " + std::to_string(kEchoOperatorLimit) + " characters";
    }
    if (!std::all_of(operatorWord.begin(), operatorWord.end(), IsOperatorCharacter)) {
        return "an operator other than one word of letters, digits, \".\", \"-\" and \"_\"";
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
        std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#') {
            return;
        }
        const std::size_t blank = text.find_first_of(" \t");
        std::string_view url = text.substr(0, blank);
        std::string_view operatorWord =
            blank == std::string_view::npos ? std::string_view{} : Trim(text.substr(blank));
        std::string refusal = RefusalOf(text, url, operatorWord, cut, list_.sites.size());
        if (!refusal.empty()) {
            list_.refused.push_back("line " + std::to_string(number_) + ": " + refusal);
            return;
        }
        list_.sites.push_back(
            {std::string(url), Lower(operatorWord.empty() ? SplitURL(url).host : operatorWord)});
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

std::size_t OperatorCount(const EchoSiteList& list) {
    std::vector<std::string_view> operators;
    for (const EchoSite& site : list.sites) {
        if (std::find(operators.begin(), operators.end(), site.operatorName) == operators.end()) {
            operators.push_back(site.operatorName);
        }
    }
    return operators.size();
}

std::string_view BuiltInEchoSitesText() {
    return BuiltInText();
}

void SetBuiltInEchoSitesForTest(std::string text) {
    BuiltInText() = std::move(text);
}

}  // namespace zorvic
