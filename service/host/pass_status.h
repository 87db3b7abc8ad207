#pragma once
// The short account of the last update pass that `systemctl status` shows and the hooks get:
//
//   running; last pass 12:05: 203.0.113.7, 1 updated, 4 skipped, 1 refused
//
// the pass's local time (hours and minutes), the detected address or "no address", then the
// counts of updated, skipped, failed, refused and paused entries in that order, counts of zero
// left out, and "no entries" when every count is zero. It names no entry and holds nothing a
// provider answered, so it tells nothing secret.

#include <chrono>
#include <ctime>
#include <string>

#include "service/engine/pass_report.h"

namespace zorvic {

// "last pass HH:MM: ADDRESS, COUNTS" for `report`, whose time is `localTime` broken down.
std::string PassSummary(const PassReport& report, const std::tm& localTime);

// "running; " and the summary: the service's status text after a pass.
std::string PassStatusText(const PassReport& report, const std::tm& localTime);

// "running; waiting for HOST (N s)": the status text while a pass waits long on one host (its
// lookup, connect or answer), `waited` being the time since the exchange with it began.
std::string StallStatusText(const std::string& host, std::chrono::seconds waited);

// The report's time broken down in local time.
std::tm LocalPassTime(const PassReport& report);

}  // namespace zorvic
