// zorvic's reader of the domain table ddns.tbl: any bytes as the table.
//
// Invariants: the records are those of a model of the reading rules (lines read whole up to
// 1023 bytes, the excess of a longer line dropped, CR LF and LF alike, a line ending at its
// first NUL for the reader, records of four lines starting at a line that is not empty and begins
// with neither a blank nor an apostrophe), field for field, with the mark of a cut line; each
// field is bytes of the input, without line end or NUL, word fields without blank; a record
// within the field limits has a name of at most 254 bytes, word fields of at most 127 and a
// credential of at most 189; a cache path is never longer than 255 bytes.

#include <vector>

#include "service/common/service_state.h"
#include "service/engine/address_cache.h"
#include "service/engine/domain_table.h"
#include "service/engine/text_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;
using tamsel::fuzz::Within;
using zorvic::DomainEntry;

// One line of the table as the rules read it.
struct ModelLine {
    std::string text;
    bool cut = false;
};

std::vector<ModelLine> ModelLines(std::string_view input) {
    std::vector<ModelLine> lines;
    while (!input.empty()) {
        const std::size_t feed = input.find('\n');
        std::string_view line = input.substr(0, feed);
        input.remove_prefix(feed == std::string_view::npos ? input.size() : feed + 1);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ModelLine model;
        model.cut = line.size() > zorvic::kWholeLineLimit;
        line = line.substr(0, zorvic::kWholeLineLimit);
        model.text = std::string(line.substr(0, line.find('\0')));
        lines.push_back(std::move(model));
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line, std::size_t count) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (words.size() < count) {
        pos = line.find_first_not_of(" \t\r\n", pos);
        if (pos == std::string::npos) {
            break;
        }
        const std::size_t end = line.find_first_of(" \t\r\n", pos);
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    words.resize(count);
    return words;
}

// The records of the model: each as its four lines.
std::vector<std::vector<ModelLine>> ModelRecords(std::string_view input) {
    const std::vector<ModelLine> lines = ModelLines(input);
    std::vector<std::vector<ModelLine>> records;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        if (text.empty() || text[0] == ' ' || text[0] == '\'') {
            continue;
        }
        if (i + 3 >= lines.size()) {
            break;
        }
        records.emplace_back(lines.begin() + static_cast<long>(i),
                             lines.begin() + static_cast<long>(i) + 4);
        i += 3;
    }
    return records;
}

void CheckAgainstModel(const DomainEntry& entry, const std::vector<ModelLine>& model) {
    Check(entry.szName == model[0].text, "name is its whole line", entry.szName);
    Check(entry.szEmail == Words(model[1].text, 1)[0], "e-mail is the first word of line 2");
    const std::vector<std::string> third = Words(model[2].text, 6);
    Check(entry.szProvider == third[0] && entry.szSubdomain == third[3] &&
              entry.szSetPassword == third[4] && entry.szDomainValue == third[5],
          "line 3 gives its words in order", model[2].text);
    const std::vector<std::string> fourth = Words(model[3].text, 2);
    Check(entry.szUserId == fourth[0] && entry.szPassword == fourth[1],
          "line 4 gives user and password", model[3].text);
    const bool whole = !model[0].cut && !model[1].cut && !model[2].cut && !model[3].cut;
    Check(entry.wholeLines == whole, "a record knows whether its lines were whole");
}

void CheckWord(std::string_view input, const std::string& word, std::string_view what) {
    Check(word.size() <= zorvic::kWholeLineLimit, "word no longer than a whole line", what);
    Check(word.find_first_of(std::string_view(" \t\r\n\0", 5)) == std::string::npos,
          "word without blank, line end or NUL", word);
    Check(Within(input, word), "word taken from the input", word);
}

void CheckRecord(std::string_view input, const DomainEntry& entry) {
    Check(!entry.szName.empty() && entry.szName[0] != ' ' && entry.szName[0] != '\'',
          "a record starts at a line that may start one", entry.szName);
    Check(entry.szName.size() <= zorvic::kWholeLineLimit, "name no longer than a whole line");
    Check(entry.szName.find_first_of(std::string_view("\n\0", 2)) == std::string::npos,
          "name without line feed or NUL", entry.szName);
    Check(Within(input, entry.szName), "name taken from the input", entry.szName);
    for (const std::string* word :
         {&entry.szEmail, &entry.szProvider, &entry.szSubdomain, &entry.szSetPassword,
          &entry.szDomainValue, &entry.szUserId, &entry.szPassword}) {
        CheckWord(input, *word, entry.szName);
    }
    if (zorvic::IsWithinFieldLimits(entry)) {
        Check(entry.szName.size() <= zorvic::kNameLimit, "name within 254");
        for (const std::string* word :
             {&entry.szEmail, &entry.szSubdomain, &entry.szSetPassword, &entry.szDomainValue}) {
            Check(word->size() <= zorvic::kWordFieldLimit, "word field within 127", *word);
        }
        Check(entry.szUserId.size() + 1 + entry.szPassword.size() <= zorvic::kCredentialLimit,
              "credential within 189");
    }
    const std::string cache = zorvic::CachePath(entry.szName);
    Check(cache.size() <= zorvic::kCachePathLimit, "cache path within 255", cache);
    Check(cache.empty() || zorvic::CachePathFits(entry.szName),
          "only a fitting cache path is made");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamsel::fuzz::ScratchFile table("ddns.tbl");
    zorvic::mPath = tamsel::fuzz::ScratchFolder() + "/";  // the cache paths are counted from it
    const std::string_view input = tamsel::fuzz::AsText(data, size);
    table.Write(input);
    zorvic::LineReader reader(table.path(), zorvic::kWholeLineLimit);
    Check(reader.IsOpen(), "the table opens");
    const std::vector<std::vector<ModelLine>> model = ModelRecords(input);
    DomainEntry entry;
    std::size_t records = 0;
    while (zorvic::ReadDomainRecord(reader, entry)) {
        Check(records < model.size(), "no more records than the model has");
        CheckRecord(input, entry);
        CheckAgainstModel(entry, model[records]);
        ++records;
    }
    Check(records == model.size(), "as many records as the model has");
    return 0;
}
