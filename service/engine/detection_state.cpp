#include "service/engine/detection_state.h"

#include <sys/stat.h>

#include "service/common/clock.h"
#include "service/engine/address_cache.h"
#include "service/engine/gip_files.h"

namespace zorvic {

namespace {

constexpr mode_t kDetectionStateMode = 0644;
// The file is a few lines; a longer one is read this far.
constexpr std::size_t kDetectionStateReadLimit = 4096;
constexpr std::string_view kAddressKey = "address=";
constexpr std::string_view kLastKey = "last=";

std::string_view ReasonName(const Detection& detection) {
    if (detection.source != DetectionSource::kNone) {
        return {};
    }
    switch (detection.reason) {
        case NoAddressReason::kDisagree:
            return "disagree";
        case NoAddressReason::kUnconfirmed:
            return "unconfirmed";
        case NoAddressReason::kNoIPv4:
            return "no-ipv4";
        case NoAddressReason::kNoAnswer:
            break;
    }
    return "no-answer";
}

// The value of the first line that begins with `key`; empty when there is none.
std::string ValueIn(std::string_view stateText, std::string_view key) {
    while (!stateText.empty()) {
        const std::size_t end = stateText.find('\n');
        const std::string_view line = stateText.substr(0, end);
        if (line.starts_with(key)) {
            return std::string(line.substr(key.size()));
        }
        if (end == std::string_view::npos) {
            break;
        }
        stateText.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

std::string FormatDetectionState(const Detection& detection, std::time_t when) {
    std::string sites;
    for (const std::string& host : detection.sites) {
        sites += (sites.empty() ? "" : " ") + host;
    }
    std::string text = "address=" + detection.address + "\ntime=" + std::to_string(when) +
                       "\nsource=" + std::string(SourceName(detection.source)) +
                       "\nsites=" + sites + "\nreason=" + std::string(ReasonName(detection)) + "\n";
    if (detection.address.empty() && !detection.last.empty()) {
        text += std::string(kLastKey) + detection.last + "\n";
    }
    if (!detection.shared.empty()) {
        text += "shared=" + detection.shared + "\n";
    }
    return text;
}

void SaveDetectionState(const Detection& detection) {
    tamsel::platform::UniqueFd folder = OpenGipFolder();
    if (!folder) {
        return;
    }
    ReplaceFileAt(folder.get(), std::string(kDetectionStateFile),
                  FormatDetectionState(detection, CurrentTime()), kDetectionStateMode,
                  kCacheTempPrefix);
}

void SaveIPv6DetectionState(std::string_view address) {
    tamsel::platform::UniqueFd folder = OpenGipFolder();
    if (!folder) {
        return;
    }
    const std::string text =
        "address=" + std::string(address) + "\ntime=" + std::to_string(CurrentTime()) + "\n";
    ReplaceFileAt(folder.get(), std::string(kIPv6DetectionStateFile), text, kDetectionStateMode,
                  kCacheTempPrefix);
}

std::string DetectedAddressIn(std::string_view stateText) {
    return ValueIn(stateText, kAddressKey);
}

namespace {

std::string ReadStateFile(std::string_view name) {
    tamsel::platform::UniqueFd folder = OpenGipFolder();
    if (!folder) {
        return {};
    }
    tamsel::platform::UniqueFd file = OpenRegularFileAt(folder.get(), std::string(name));
    if (!file) {
        return {};
    }
    return ReadAtMost(file.get(), kDetectionStateReadLimit);
}

std::string AddressOfStateFile(std::string_view name) {
    return DetectedAddressIn(ReadStateFile(name));
}

}  // namespace

std::string LoadDetectedAddress() {
    return AddressOfStateFile(kDetectionStateFile);
}

std::string LoadLastDetectedAddress() {
    const std::string text = ReadStateFile(kDetectionStateFile);
    std::string address = ValueIn(text, kAddressKey);
    if (address.empty()) {
        address = ValueIn(text, kLastKey);
    }
    // Only a canonical address is compared with an answer: anything else in the file is no
    // address any site could repeat.
    return CanonicalIPv4(address).value_or(std::string());
}

std::string LoadDetectedIPv6Address() {
    return AddressOfStateFile(kIPv6DetectionStateFile);
}

}  // namespace zorvic
