#pragma once
// The domain table ddns.tbl: records of four lines, read one after another.

#include <cstdint>
#include <string>

#include "service/engine/text_reader.h"

namespace zorvic {

// Lines of the table are read in pieces of at most this many characters; the rest of a longer
// line is taken as the next line.
inline constexpr std::size_t kTableLineLimit = 254;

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
};

// Reads the next record; false when the table holds no further record. Blank lines and lines
// beginning with a blank or an apostrophe are skipped between records; a record cut short by the
// end of the file keeps its missing fields empty or zero.
bool ReadDomainRecord(PieceReader& table, DomainEntry& entry);

}  // namespace zorvic
