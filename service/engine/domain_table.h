#pragma once
// The domain table ddns.tbl: records of four lines, read one after another.

#include <cstdint>
#include <string>

#include "service/engine/text_reader.h"

namespace zorvic {

// The service's limits of the fields of a record. A record with a field over its limit (or a
// line longer than kWholeLineLimit) is not sent; the records after it are read as usual.
inline constexpr std::size_t kNameLimit = 254;        // szName
inline constexpr std::size_t kWordFieldLimit = 127;   // szEmail, szSubdomain, szSetPassword,
                                                      // szDomainValue
inline constexpr std::size_t kCredentialLimit = 189;  // szUserId ":" szPassword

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
    bool wholeLines = true;  // no line of the record was longer than kWholeLineLimit
};

// Reads the next record, each line whole; false when the table holds no further complete record.
// Blank lines and lines beginning with a blank or an apostrophe are skipped between records; a
// record that the end of the file cuts off before its fourth line is no record.
bool ReadDomainRecord(LineReader& table, DomainEntry& entry);

// True when every field of the record is within the service's limits and its lines were whole.
bool IsWithinFieldLimits(const DomainEntry& entry);

}  // namespace zorvic
