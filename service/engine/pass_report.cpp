#include "service/engine/pass_report.h"

#include <algorithm>

namespace zorvic {

std::string_view OutcomeName(EntryOutcome outcome) {
    switch (outcome) {
        case EntryOutcome::kUpdated:
            return "updated";
        case EntryOutcome::kSkipped:
            return "skipped";
        case EntryOutcome::kFailed:
            return "failed";
        case EntryOutcome::kRefused:
            return "refused";
        case EntryOutcome::kPaused:
            return "paused";
    }
    return "failed";
}

std::size_t CountOutcome(const PassReport& report, EntryOutcome outcome) {
    return static_cast<std::size_t>(
        std::count_if(report.entries.begin(), report.entries.end(),
                      [outcome](const EntryReport& entry) { return entry.outcome == outcome; }));
}

}  // namespace zorvic
