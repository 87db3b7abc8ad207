#include "service/engine/detection_state.h"

#include <sys/stat.h>

#include "service/common/clock.h"
#include "service/engine/address_cache.h"
#include "service/engine/gip_files.h"

namespace zorvic {

namespace {

constexpr mode_t kDetectionStateMode = 0644;

std::string_view ReasonName(const Detection& detection) {
    if (detection.source != DetectionSource::kNone) {
        return {};
    }
    return detection.reason == NoAddressReason::kDisagree ? "disagree" : "no-answer";
}

}  // namespace

std::string FormatDetectionState(const Detection& detection, std::time_t when) {
    std::string sites;
    for (const std::string& host : detection.sites) {
        sites += (sites.empty() ? "" : " ") + host;
    }
    return "address=" + detection.address + "\ntime=" + std::to_string(when) +
           "\nsource=" + std::string(SourceName(detection.source)) + "\nsites=" + sites +
           "\nreason=" + std::string(ReasonName(detection)) + "\n";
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

}  // namespace zorvic
