#include "service/engine/domain_table.h"

#include <vector>

namespace zorvic {

namespace {

// Line 3: provider, auto flag, interval, subdomain, settings password, domain value and the
// optional address choice. Words after these are not read.
constexpr std::size_t kProviderLineWords = 7;

std::vector<std::string> SplitWords(const std::string& line, std::size_t maxWords) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (words.size() < maxWords) {
        pos = line.find_first_not_of(" \t\r\n", pos);
        if (pos == std::string::npos) {
            break;
        }
        std::size_t end = line.find_first_of(" \t\r\n", pos);
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    words.resize(maxWords);
    return words;
}

// Decimal number with an optional sign, read as far as digits go; the value wraps at 32 bits
// as the C library's scanf conversions do for the signed and unsigned fields.
std::uint32_t ParseDecimal(const std::string& word) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) {
        negative = word[pos] == '-';
        ++pos;
    }
    std::uint32_t value = 0;
    for (; pos < word.size() && word[pos] >= '0' && word[pos] <= '9'; ++pos) {
        value = value * 10u + static_cast<std::uint32_t>(word[pos] - '0');
    }
    return negative ? 0u - value : value;
}

bool IsRecordStart(const std::string& line) {
    return !line.empty() && line[0] != ' ' && line[0] != '\'';
}

// The next line of the record; false at the end of the file.
bool NextRecordLine(LineReader& table, std::string& line, DomainEntry& entry) {
    if (!table.Next(line)) {
        return false;
    }
    entry.wholeLines = entry.wholeLines && !table.LastLineCut();
    return true;
}

}  // namespace

bool ReadDomainRecord(LineReader& table, DomainEntry& entry) {
    entry = DomainEntry{};
    std::string line;
    do {
        if (!table.Next(line)) {
            return false;
        }
    } while (!IsRecordStart(line));
    entry.szName = line;
    entry.wholeLines = !table.LastLineCut();

    if (!NextRecordLine(table, line, entry)) {
        return false;
    }
    entry.szEmail = SplitWords(line, 1)[0];
    if (!NextRecordLine(table, line, entry)) {
        return false;
    }
    auto words = SplitWords(line, kProviderLineWords);
    entry.szProvider = words[0];
    entry.nAuto = static_cast<std::int32_t>(ParseDecimal(words[1]));
    entry.nInterval = ParseDecimal(words[2]);
    entry.szSubdomain = words[3];
    entry.szSetPassword = words[4];
    entry.szDomainValue = words[5];
    const std::optional<AddressChoice> choice = ParseAddressChoice(words[6]);
    entry.addresses = choice.value_or(AddressChoice::kIPv4);
    entry.knownAddressChoice = choice.has_value();
    if (!NextRecordLine(table, line, entry)) {
        return false;
    }
    words = SplitWords(line, 2);
    entry.szUserId = words[0];
    entry.szPassword = words[1];
    return true;
}

std::optional<AddressChoice> ParseAddressChoice(std::string_view word) {
    if (word.empty() || word == "4") {
        return AddressChoice::kIPv4;
    }
    if (word == "6") {
        return AddressChoice::kIPv6;
    }
    if (word == "46") {
        return AddressChoice::kBoth;
    }
    return std::nullopt;
}

bool IsWithinFieldLimits(const DomainEntry& entry) {
    return entry.wholeLines && entry.knownAddressChoice && entry.szName.size() <= kNameLimit &&
           entry.szEmail.size() <= kWordFieldLimit && entry.szSubdomain.size() <= kWordFieldLimit &&
           entry.szSetPassword.size() <= kWordFieldLimit &&
           entry.szDomainValue.size() <= kWordFieldLimit &&
           entry.szUserId.size() + 1 + entry.szPassword.size() <= kCredentialLimit;
}

}  // namespace zorvic
