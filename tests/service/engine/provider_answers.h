#pragma once
// The providers' documented answers kept in provider_answers/<profile>/: one file per answer,
// named for how the profile must judge it: "done-…" (the address is cached and not sent again),
// "fail-…" (logged as a failure and sent again at the next check), "refused-…" (a "refuse="
// text: recorded, and the entry is not sent again until it changes) and "paused-…" (a "retry="
// text: recorded, and the entry waits before it is sent again). A file holds the status line and
// header lines one per line, an empty line, then the body bytes; the answer is sent with CR LF
// after each header line, as a server sends it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorvic::test {

inline constexpr char kProviderAnswersFolder[] = TAMSEL_PROVIDER_ANSWERS_DIR;

enum class Judged { kDone, kFail, kRefused, kPaused };

struct ProviderAnswer {
    std::string name;   // file name without ".http"
    std::string bytes;  // the whole answer as sent
    Judged judged = Judged::kFail;

    bool done() const { return judged == Judged::kDone; }
};

// How a file's name says it must be judged.
inline Judged JudgedByName(const std::string& name) {
    if (name.starts_with("done-")) {
        return Judged::kDone;
    }
    if (name.starts_with("refused-")) {
        return Judged::kRefused;
    }
    return name.starts_with("paused-") ? Judged::kPaused : Judged::kFail;
}

// The lines of an answer that a refusal or try-later text is looked for in: the status line and
// the body lines (the header lines are not), without their line ends.
inline std::vector<std::string> StatusAndBodyLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    bool inHeader = false;
    bool first = true;
    for (std::string line; std::getline(in, line); first = false) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (inHeader) {
            inHeader = !line.empty();
            continue;
        }
        lines.push_back(line);
        inHeader = first;
    }
    return lines;
}

// The text the service must report for an answer: the first of the profile's texts (in the
// profile's order) on the first status or body line that holds one of them; empty when none.
inline std::string ExpectedText(const std::vector<std::string>& texts, const std::string& bytes) {
    for (const std::string& line : StatusAndBodyLines(bytes)) {
        for (const std::string& text : texts) {
            if (line.find(text) != std::string::npos) {
                return text;
            }
        }
    }
    return {};
}

// Status line and header lines with CR LF, then the body unchanged.
inline std::string AnswerBytes(const std::string& fileText) {
    const std::size_t split = fileText.find("\n\n");
    const std::string head = fileText.substr(0, split);
    std::string bytes;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        bytes += line + "\r\n";
    }
    bytes += "\r\n";
    if (split != std::string::npos) {
        bytes += fileText.substr(split + 2);
    }
    return bytes;
}

// The answers of one profile, sorted by file name; empty when it has no folder.
inline std::vector<ProviderAnswer> LoadProviderAnswers(const std::string& profile) {
    std::vector<ProviderAnswer> answers;
    const std::filesystem::path folder = std::filesystem::path(kProviderAnswersFolder) / profile;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string name = file.path().stem().string();
        answers.push_back({name, AnswerBytes(text.str()), JudgedByName(name)});
    }
    std::sort(answers.begin(), answers.end(),
              [](const ProviderAnswer& a, const ProviderAnswer& b) { return a.name < b.name; });
    return answers;
}

}  // namespace zorvic::test
