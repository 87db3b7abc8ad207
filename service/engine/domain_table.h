#pragma once
// The domain table ddns.tbl: records of four lines, read one after another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/engine/text_reader.h"

namespace zorvic {

// The service's limits of the fields of a record. A record with a field over its limit (or a
// line longer than kWholeLineLimit) is not sent; the records after it are read as usual.
inline constexpr std::size_t kNameLimit = 254;        // szName
inline constexpr std::size_t kWordFieldLimit = 127;   // szEmail, szSubdomain, szSetPassword,
                                                      // szDomainValue
inline constexpr std::size_t kCredentialLimit = 189;  // szUserId ":" szPassword

// The addresses an entry registers: its IPv4 address (as every entry did before the choice
// existed), its IPv6 address, or both. The optional seventh word of line 3 holds it: "4", "6" or
// "46"; a record without it registers IPv4.
enum class AddressChoice { kIPv4, kIPv6, kBoth };

// The choice a seventh word names; nothing for a word that names none (an empty word: IPv4).
std::optional<AddressChoice> ParseAddressChoice(std::string_view word);

struct DomainEntry {
    std::string szName;
    std::string szEmail;
    std::string szProvider;
    std::int32_t nAuto = 0;
    std::uint32_t nInterval = 0;
    std::string szSubdomain;
    std::string szSetPassword;
    std::string szDomainValue;
    std::string szUserId;
    std::string szPassword;
    AddressChoice addresses = AddressChoice::kIPv4;
    bool knownAddressChoice = true;  // the seventh word, when there is one, names a choice
    bool wholeLines = true;          // no line of the record was longer than kWholeLineLimit
};

inline bool WantsIPv4(const DomainEntry& entry) {
    return entry.addresses != AddressChoice::kIPv6;
}
inline bool WantsIPv6(const DomainEntry& entry) {
    return entry.addresses != AddressChoice::kIPv4;
}

// Reads the next record, each line whole; false when the table holds no further complete record.
// Blank lines and lines beginning with a blank or an apostrophe are skipped between records; a
// record that the end of the file cuts off before its fourth line is no record.
bool ReadDomainRecord(LineReader& table, DomainEntry& entry);

// True when every field of the record is within the service's limits, its lines were whole and
// its address choice is one the service knows: only such a record is sent.
bool IsWithinFieldLimits(const DomainEntry& entry);

}  // namespace zorvic
