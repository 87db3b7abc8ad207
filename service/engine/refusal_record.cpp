#include "service/engine/refusal_record.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>

#include "platform/unique_fd.h"
#include "service/common/clock.h"
#include "service/common/console.h"
#include "service/engine/entry_fingerprint.h"
#include "service/engine/file_names.h"
#include "service/engine/gip_files.h"

namespace zorvic {

namespace {

using tamsel::platform::UniqueFd;

constexpr mode_t kRecordFolderMode = 0755;
constexpr mode_t kRecordFileMode = 0644;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr char kRefusedState[] = "refused";
constexpr char kPausedState[] = "paused";

std::chrono::seconds gRetryMinute{kSecondsPerMinute};

UniqueFd OpenRecordFolder(bool create) {
    UniqueFd gip = OpenGipFolder();
    return gip ? OpenFolderAt(gip.get(), std::string(kRefusalFolder), create, kRecordFolderMode)
               : UniqueFd();
}

std::string Fingerprint(int folder, const DomainEntry& entry, bool makeKey) {
    const std::optional<std::string> key = LoadFingerprintKey(folder, makeKey);
    return key ? FingerprintWithKey(*key, entry) : std::string();
}

std::optional<std::int64_t> ParseSeconds(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool IsConsistent(const RefusalRecord& r) {
    if (!IsFingerprint(r.fingerprint) || r.text.empty() ||
        r.text.find_first_of(std::string_view("\0\n", 2)) != std::string::npos) {
        return false;
    }
    if (r.kind == HoldKind::kRefused) {
        return r.until == 0;
    }
    return r.until > r.time && r.until - r.time <= kRetryMinutesLimit * kSecondsPerMinute;
}

// Sets the field a record line names; false for a line that is no field or a field given twice.
bool TakeLine(std::string_view line, RefusalRecord& r, unsigned& seen) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    static constexpr std::string_view kKeys[] = {"state", "time", "until", "fingerprint", "text"};
    unsigned bit = 0;
    while (bit < std::size(kKeys) && kKeys[bit] != key) {
        ++bit;
    }
    if (bit == std::size(kKeys) || (seen & (1u << bit)) != 0) {
        return false;
    }
    seen |= 1u << bit;
    std::optional<std::int64_t> seconds;
    switch (bit) {
        case 0:
            r.kind = value == kPausedState ? HoldKind::kPaused : HoldKind::kRefused;
            return value == kPausedState || value == kRefusedState;
        case 1:
            seconds = ParseSeconds(value);
            r.time = seconds.value_or(0);
            return seconds.has_value();
        case 2:
            seconds = ParseSeconds(value);
            r.until = seconds.value_or(0);
            return seconds.has_value();
        case 3:
            r.fingerprint = std::string(value);
            return true;
        default:
            r.text = std::string(value);
            return true;
    }
}

std::string_view StateText(HoldKind kind) {
    return kind == HoldKind::kPaused ? kPausedState : kRefusedState;
}

// The holds of the record of `name`: none when there is no record; nothing when it is damaged.
std::optional<std::vector<RefusalRecord>> ReadHolds(int folder, const std::string& name) {
    UniqueFd file = OpenRegularFileAt(folder, name);
    if (!file) {
        return std::vector<RefusalRecord>();
    }
    return ParseRefusalRecords(ReadAtMost(file.get(), kRefusalRecordLimit + 1));
}

// Writes the holds as the record of `name`, or removes it when none is left; false when the
// record could not be written.
bool WriteHolds(int folder, const std::string& name, const std::vector<RefusalRecord>& holds) {
    if (holds.empty()) {
        return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    return ReplaceFileAt(folder, name, FormatRefusalRecords(holds), kRecordFileMode,
                         kRefusalTempPrefix);
}

void DropHold(std::vector<RefusalRecord>& holds, const std::string& fingerprint) {
    std::erase_if(holds, [&](const RefusalRecord& hold) {
        return SameFingerprint(hold.fingerprint, fingerprint);
    });
}

// Makes room for one hold more of `size` bytes: the oldest holds go first.
void MakeRoom(std::vector<RefusalRecord>& holds, std::size_t size) {
    std::stable_sort(
        holds.begin(), holds.end(),
        [](const RefusalRecord& a, const RefusalRecord& b) { return a.time < b.time; });
    while (!holds.empty() &&
           (holds.size() >= kRefusalHoldsLimit ||
            FormatRefusalRecords(holds).size() + 1 + size > kRefusalRecordLimit)) {
        holds.erase(holds.begin());
    }
}

std::string Record(const DomainEntry& entry, HoldKind kind, std::string_view text,
                   std::int64_t until) {
    if (!IsPlainFileName(entry.szName)) {
        return {};
    }
    UniqueFd folder = OpenRecordFolder(true);
    if (!folder) {
        return {};
    }
    RefusalRecord record{kind, CurrentTime(), until, Fingerprint(folder.get(), entry, true),
                         std::string(text)};
    if (kind == HoldKind::kPaused) {
        record.until += record.time;
    }
    if (!IsConsistent(record)) {
        return {};  // no key could be made, or a text the record cannot hold
    }
    // A damaged record holds nobody back: it is replaced.
    std::vector<RefusalRecord> holds =
        ReadHolds(folder.get(), entry.szName).value_or(std::vector<RefusalRecord>());
    DropHold(holds, record.fingerprint);
    MakeRoom(holds, FormatRefusalRecord(record).size());
    holds.push_back(record);
    return WriteHolds(folder.get(), entry.szName, holds) ? record.fingerprint : std::string();
}

// The names of the records in the folder (the key and temporaries left out).
std::vector<std::string> RecordNames(int folder) {
    std::vector<std::string> names;
    // The directory stream takes its own descriptor, so the folder's stays usable.
    UniqueFd copy(::dup(folder));
    std::unique_ptr<DIR, int (*)(DIR*)> list(copy ? ::fdopendir(copy.get()) : nullptr, ::closedir);
    if (!list) {
        return names;
    }
    copy.release();
    while (const dirent* item = ::readdir(list.get())) {
        const std::string name = item->d_name;
        if (name != "." && name != ".." && !name.starts_with('\'')) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

std::string FormatRefusalRecord(const RefusalRecord& r) {
    return "state=" + std::string(StateText(r.kind)) + "\ntime=" + std::to_string(r.time) +
           "\nuntil=" + std::to_string(r.until) + "\nfingerprint=" + r.fingerprint +
           "\ntext=" + r.text + "\n";
}

std::optional<RefusalRecord> ParseRefusalRecord(std::string_view content) {
    if (content.size() > kRefusalRecordLimit || !content.ends_with('\n')) {
        return std::nullopt;
    }
    RefusalRecord record;
    unsigned seen = 0;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        if (!TakeLine(content.substr(0, end), record, seen)) {
            return std::nullopt;
        }
        content.remove_prefix(end + 1);
    }
    if (seen != 0x1f || !IsConsistent(record)) {
        return std::nullopt;
    }
    return record;
}

std::chrono::seconds RetryPause(std::string_view retryafter) {
    std::int64_t minutes = kDefaultRetryMinutes;
    if (std::optional<std::int64_t> stated = ParseSeconds(retryafter);
        stated && *stated >= 1 && *stated <= kRetryMinutesLimit) {
        minutes = *stated;
    }
    return gRetryMinute * minutes;
}

std::string FormatRefusalRecords(const std::vector<RefusalRecord>& holds) {
    std::string content;
    for (const RefusalRecord& hold : holds) {
        content += (content.empty() ? "" : "\n") + FormatRefusalRecord(hold);
    }
    return content;
}

std::optional<std::vector<RefusalRecord>> ParseRefusalRecords(std::string_view content) {
    if (content.size() > kRefusalRecordLimit) {
        return std::nullopt;
    }
    std::vector<RefusalRecord> holds;
    while (true) {
        const std::size_t end = content.find("\n\n");
        std::optional<RefusalRecord> hold = ParseRefusalRecord(
            end == std::string_view::npos ? content : content.substr(0, end + 1));
        if (!hold || std::any_of(holds.begin(), holds.end(), [&](const RefusalRecord& other) {
                return other.fingerprint == hold->fingerprint;
            })) {
            return std::nullopt;
        }
        holds.push_back(std::move(*hold));
        if (end == std::string_view::npos) {
            return holds;
        }
        content.remove_prefix(end + 2);
    }
}

std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry, bool& another,
                                        std::string& fingerprint) {
    another = false;
    fingerprint.clear();
    if (!IsPlainFileName(entry.szName)) {
        return std::nullopt;
    }
    UniqueFd folder = OpenRecordFolder(false);
    UniqueFd file = folder ? OpenRegularFileAt(folder.get(), entry.szName) : UniqueFd();
    if (!file) {
        return std::nullopt;
    }
    std::optional<std::vector<RefusalRecord>> holds =
        ParseRefusalRecords(ReadAtMost(file.get(), kRefusalRecordLimit + 1));
    fingerprint = holds ? Fingerprint(folder.get(), entry, false) : "";
    const char* why = nullptr;
    if (!holds) {
        why = "it is no record";
    } else if (fingerprint.empty()) {
        why = "there is no key";
    }
    if (why != nullptr) {
        ::unlinkat(folder.get(), entry.szName.c_str(), 0);
        DebugPrint("Refusal record of %s removed: %s\n", entry.szName.c_str(), why);
        return std::nullopt;
    }
    const auto own = std::find_if(holds->begin(), holds->end(), [&](const RefusalRecord& hold) {
        return SameFingerprint(hold.fingerprint, fingerprint);
    });
    if (own == holds->end()) {
        another = true;
        DebugPrint("Refusal record of %s is not this entry's\n", entry.szName.c_str());
        return std::nullopt;
    }
    const std::int64_t now = CurrentTime();
    if (own->kind == HoldKind::kRefused || (now < own->until && now >= own->time)) {
        return *own;
    }
    holds->erase(own);
    WriteHolds(folder.get(), entry.szName, *holds);
    DebugPrint(holds->empty() ? "Refusal record of %s removed: its pause is over\n"
                              : "Hold of an entry in the refusal record of %s removed: its pause "
                                "is over\n",
               entry.szName.c_str());
    return std::nullopt;
}

std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry, bool& another) {
    std::string fingerprint;
    return HeldBackBy(entry, another, fingerprint);
}

std::optional<RefusalRecord> HeldBackBy(const DomainEntry& entry) {
    bool another = false;
    return HeldBackBy(entry, another);
}

void RemoveRefusalRecord(const std::string& name) {
    if (!IsPlainFileName(name)) {
        return;
    }
    UniqueFd folder = OpenRecordFolder(false);
    if (folder && ::unlinkat(folder.get(), name.c_str(), 0) == 0) {
        DebugPrint("Refusal record of %s removed: no entry of the name matches it\n", name.c_str());
    }
}

void MetEntries::Met(const std::string& name, const std::string& fingerprint) {
    std::set<std::string>& fingerprints = met_[name];
    if (!fingerprint.empty()) {
        fingerprints.insert(fingerprint);
    }
}

void MetEntries::RemoveUnmatchedHolds() const {
    UniqueFd folder = OpenRecordFolder(false);
    if (!folder) {
        return;
    }
    for (const std::string& name : RecordNames(folder.get())) {
        const auto met = met_.find(name);
        if (met == met_.end()) {
            RemoveRefusalRecord(name);  // no entry of the table has the name
            continue;
        }
        std::optional<std::vector<RefusalRecord>> holds = ReadHolds(folder.get(), name);
        if (!holds) {
            continue;  // damaged since it was read: removed when an entry of the name reads it
        }
        const std::size_t before = holds->size();
        std::erase_if(*holds, [&](const RefusalRecord& hold) {
            return !met->second.contains(hold.fingerprint);
        });
        if (holds->empty()) {
            RemoveRefusalRecord(name);
        } else if (holds->size() != before && WriteHolds(folder.get(), name, *holds)) {
            DebugPrint("Refusal record of %s: holds that no entry matches removed\n", name.c_str());
        }
    }
}

std::string RecordRefusal(const DomainEntry& entry, std::string_view text) {
    return Record(entry, HoldKind::kRefused, text, 0);
}

std::string RecordPause(const DomainEntry& entry, std::string_view text,
                        std::chrono::seconds pause) {
    return Record(entry, HoldKind::kPaused, text, pause.count());
}

void RemoveStaleRefusalTemporaries() {
    if (UniqueFd folder = OpenRecordFolder(false)) {
        RemoveTemporariesAt(folder.get(), kRefusalTempPrefix);
    }
}

void SetRetryMinuteForTest(std::chrono::seconds minute) {
    gRetryMinute = minute;
}

}  // namespace zorvic
