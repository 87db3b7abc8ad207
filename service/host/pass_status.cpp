#include "service/host/pass_status.h"

#include <array>

namespace zorvic {

namespace {

constexpr std::array<EntryOutcome, 5> kCountedOutcomes = {
    EntryOutcome::kUpdated, EntryOutcome::kSkipped, EntryOutcome::kFailed, EntryOutcome::kRefused,
    EntryOutcome::kPaused};

// "HH:MM" and its terminating zero.
constexpr std::size_t kClockTextSize = 6;

}  // namespace

std::string PassSummary(const PassReport& report, const std::tm& localTime) {
    char clock[kClockTextSize] = {};
    if (std::strftime(clock, sizeof clock, "%H:%M", &localTime) == 0) {
        clock[0] = '\0';
    }
    std::string text = std::string("last pass ") + clock + ": " +
                       (report.address.empty() ? std::string("no address") : report.address);
    bool any = false;
    for (EntryOutcome outcome : kCountedOutcomes) {
        const std::size_t count = CountOutcome(report, outcome);
        if (count != 0) {
            text += ", " + std::to_string(count) + " " + std::string(OutcomeName(outcome));
            any = true;
        }
    }
    if (!any) {
        text += ", no entries";
    }
    return text;
}

std::string PassStatusText(const PassReport& report, const std::tm& localTime) {
    return "running; " + PassSummary(report, localTime);
}

std::string StallStatusText(const std::string& host, std::chrono::seconds waited) {
    return "running; waiting for " + host + " (" + std::to_string(waited.count()) + " s)";
}

std::tm LocalPassTime(const PassReport& report) {
    std::tm broken{};
    const std::time_t when = report.time;
    if (::localtime_r(&when, &broken) == nullptr) {
        return std::tm{};
    }
    return broken;
}

}  // namespace zorvic
