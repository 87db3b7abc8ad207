// An entry that Tolva's rules accept, written by Tolva's writer, read back by zorvic's reader
// and by Tolva's own: any bytes as the values of the entry, its domain value, its address choice
// and the base folder.
//
// Invariants: every value reads back whole and unchanged on both sides, the next record after it
// is read in step, zorvic finds the entry within all of its limits (254/127/189, lines of at
// most 1023 bytes) and its cache path and profile path within 255 bytes.

#include <charconv>
#include <optional>

#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/table_reader.h"
#include "configurator/domains_core/table_writer.h"
#include "configurator/domains_core/word_scanner.h"
#include "service/common/service_state.h"
#include "service/engine/address_cache.h"
#include "service/engine/domain_table.h"
#include "service/engine/file_names.h"
#include "service/engine/provider_profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tamsel::fuzz::Check;

enum Part {
    kName,
    kEmail,
    kProvider,
    kSubdomain,
    kSetPassword,
    kDomainValue,
    kUserId,
    kPassword,
    kNumbers,
    kBaseFolder,
    kAddresses,
    kPartCount
};

QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Std(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// "<auto> <interval>" as decimal numbers; what does not read stays 1 and 30.
void ReadNumbers(const std::string& text, CDomainEntry& entry) {
    std::int32_t automatic = 1;
    std::uint32_t interval = 30;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, automatic);
    if (error == std::errc{} && next < end) {
        std::from_chars(next + 1, end, interval);
    }
    entry.nAuto = automatic;
    entry.nInterval = interval;
}

// An absolute folder ending in "/" as the service's base folder; "/opt/tamsel/" otherwise.
std::string BaseFolder(const std::string& text) {
    if (text.size() >= 2 && text.size() <= 200 && text.front() == '/' && text.back() == '/' &&
        text.find('\0') == std::string::npos) {
        return text;
    }
    return "/opt/tamsel/";
}

// A profile's VALUE is one word (the profile's format); other values never come from a profile.
bool IsProfileValue(const std::string& value) {
    return std::none_of(value.begin(), value.end(), tolva::IsWordSpace) &&
           value.find('\0') == std::string::npos;
}

void CheckZorvicReadsBack(const std::string& table, const CDomainEntry& entry,
                          const std::string& domainValue) {
    static const tamsel::fuzz::ScratchFile file("ddns.tbl");
    file.Write(table);
    zorvic::LineReader reader(file.path(), zorvic::kWholeLineLimit);
    zorvic::DomainEntry read;
    Check(zorvic::ReadDomainRecord(reader, read), "zorvic reads the record");
    Check(read.szName == Std(entry.szName), "zorvic reads the name whole", read.szName);
    Check(read.szEmail == Std(entry.szEmail), "zorvic reads the e-mail whole", read.szEmail);
    Check(read.szProvider == Std(entry.szProvider), "zorvic reads the provider whole");
    Check(read.nAuto == entry.nAuto && read.nInterval == entry.nInterval,
          "zorvic reads the numbers as written");
    Check(read.szSubdomain == Std(entry.szSubdomain), "zorvic reads the subdomain whole",
          read.szSubdomain);
    Check(read.szSetPassword == Std(entry.szSetPassword), "zorvic reads the settings password");
    Check(read.szDomainValue == domainValue, "zorvic reads the domain value whole");
    Check(read.szUserId == Std(entry.szUserId) && read.szPassword == Std(entry.szPassword),
          "zorvic reads user and password whole");
    const zorvic::AddressChoice choice =
        entry.szAddresses == kIPv6Only      ? zorvic::AddressChoice::kIPv6
        : entry.szAddresses == kIPv4AndIPv6 ? zorvic::AddressChoice::kBoth
                                            : zorvic::AddressChoice::kIPv4;
    Check(read.addresses == choice, "zorvic reads the address choice as written");
    Check(zorvic::IsWithinFieldLimits(read), "zorvic finds the entry within its limits");
    Check(zorvic::CachePathFits(read.szName), "the cache path fits 255 bytes");
    if (zorvic::IsPlainFileName(read.szProvider)) {
        Check(!zorvic::ProfilePath(zorvic::mPath, read.szProvider).empty(),
              "the profile path fits 255 bytes");
    }
    Check(zorvic::ReadDomainRecord(reader, read) && read.szName == "next",
          "the record after it is read in step");
}

void CheckTolvaReadsBack(const std::string& table, const CDomainEntry& entry,
                         const std::string& domainValue) {
    const tolva::TableContents contents = tolva::ParseTable(Bytes(table));
    Check(contents.records.size() == 2, "Tolva reads both records");
    CDomainEntry expected = entry;
    expected.szDomain.clear();  // the key comes from the profile, not from the table
    Check(contents.records[0].entry == expected, "Tolva reads the entry back as it was");
    Check(Std(contents.records[0].domainValue) == domainValue, "Tolva reads the domain value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts =
        tamsel::fuzz::SplitParts(tamsel::fuzz::AsText(data, size), kPartCount);
    CDomainEntry entry;
    entry.szName = Bytes(parts[kName]);
    entry.szEmail = Bytes(parts[kEmail]);
    entry.szProvider = Bytes(parts[kProvider]);
    entry.szSubdomain = Bytes(parts[kSubdomain]);
    entry.szSetPassword = Bytes(parts[kSetPassword]);
    entry.szUserId = Bytes(parts[kUserId]);
    entry.szPassword = Bytes(parts[kPassword]);
    ReadNumbers(parts[kNumbers], entry);
    entry.szAddresses = Bytes(parts[kAddresses]);
    const std::string& domainValue = parts[kDomainValue];
    if (!IsProfileValue(domainValue)) {
        return 0;
    }
    std::optional<QByteArray> listed;
    if (!domainValue.empty()) {
        entry.szDomain = "dom";
        listed = Bytes(domainValue);
    }
    const std::string base = BaseFolder(parts[kBaseFolder]);
    if (tolva::CheckEntry(entry, listed, tolva::EntryLimits{Bytes(base), tolva::kLineBytes})) {
        return 0;  // refused on OK: never written
    }
    zorvic::mPath = base;
    CDomainEntry next;
    next.szName = "next";
    const std::string table =
        Std(tolva::FormatRecord(entry, Bytes(domainValue)) + tolva::FormatRecord(next, {}));
    CheckZorvicReadsBack(table, entry, domainValue);
    CheckTolvaReadsBack(table, entry, domainValue);
    return 0;
}
