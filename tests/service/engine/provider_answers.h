#pragma once
// The providers' documented answers kept in provider_answers/<profile>/: one file per answer,
// named "done-…" when the profile must judge it as done (the address is cached and not sent
// again) and "fail-…" when it must judge it as failed. A file holds the status line and header
// lines one per line, an empty line, then the body bytes; the answer is sent with CR LF after
// each header line, as a server sends it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorvic::test {

inline constexpr char kProviderAnswersFolder[] = TAMSEL_PROVIDER_ANSWERS_DIR;

struct ProviderAnswer {
    std::string name;   // file name without ".http"
    std::string bytes;  // the whole answer as sent
    bool done = false;  // the profile must count it as done
};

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
        answers.push_back({name, AnswerBytes(text.str()), name.starts_with("done-")});
    }
    std::sort(answers.begin(), answers.end(),
              [](const ProviderAnswer& a, const ProviderAnswer& b) { return a.name < b.name; });
    return answers;
}

}  // namespace zorvic::test
