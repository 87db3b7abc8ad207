// Tolva's reader of the domain table ddns.tbl: any bytes as the table.
//
// Invariants: no more records than the capacity; every record starts at a line that may start
// one; each field is whole bytes of the input, no line is taken longer than 1023 bytes, no field
// holds a line feed and word fields hold no blank; what is left after the records is the end of
// the input unchanged (a save writes it back as it was), and it holds further records only when
// the capacity was reached; reading with a smaller capacity gives the first records of the same
// reading.

#include <algorithm>

#include "configurator/domains_core/line_reader.h"
#include "configurator/domains_core/table_reader.h"
#include "configurator/domains_core/word_scanner.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

std::string_view View(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void CheckWord(std::string_view input, const QByteArray& word) {
    Check(word.size() <= tolva::kLineBytes, "word no longer than a whole line");
    Check(std::none_of(word.begin(), word.end(), tolva::IsWordSpace), "word without blank",
          View(word));
    Check(tamsel::fuzz::Within(input, View(word)), "word taken from the input", View(word));
}

void CheckRecord(std::string_view input, const tolva::TableRecord& record) {
    const CDomainEntry& entry = record.entry;
    Check(!entry.szName.isEmpty() && entry.szName[0] != ' ' && entry.szName[0] != '\'',
          "a record starts at a line that may start one", View(entry.szName));
    Check(entry.szName.size() <= tolva::kLineBytes && !entry.szName.contains('\n'),
          "name is one line of at most 1023 bytes", View(entry.szName));
    Check(tamsel::fuzz::Within(input, View(entry.szName)), "name taken from the input");
    for (const QByteArray* word :
         {&entry.szEmail, &entry.szProvider, &entry.szSubdomain, &entry.szSetPassword,
          &record.domainValue, &entry.szUserId, &entry.szPassword}) {
        CheckWord(input, *word);
    }
    Check(entry.szDomain.isEmpty(), "the reader leaves the domain key to the profile look-up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tamsel::fuzz::AsText(data, size);
    const QByteArray text(input.data(), static_cast<qsizetype>(input.size()));
    const tolva::TableContents all = tolva::ParseTable(text);
    Check(all.records.size() <= MAX_ENTRIES, "no more records than the capacity");
    for (const tolva::TableRecord& record : all.records) {
        CheckRecord(input, record);
    }
    Check(input.ends_with(View(all.rest)), "the rest is the end of the input unchanged");
    Check(!all.restHasRecords || all.records.size() == MAX_ENTRIES,
          "the rest holds records only when the list is full");

    const int smaller = static_cast<int>(size % 5);
    const tolva::TableContents first = tolva::ParseTable(text, smaller);
    Check(first.records.size() == std::min<std::size_t>(all.records.size(), smaller),
          "a smaller capacity takes as many records as it may");
    for (std::size_t i = 0; i < first.records.size(); ++i) {
        Check(first.records[i].entry == all.records[i].entry &&
                  first.records[i].domainValue == all.records[i].domainValue,
              "a smaller capacity reads the same first records");
    }
    Check(input.ends_with(View(first.rest)), "the rest after fewer records is the input's end");
    Check(first.restHasRecords == (all.records.size() > first.records.size()),
          "the rest holds records exactly when records were left unread");
    return 0;
}
