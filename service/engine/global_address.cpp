#include "service/engine/global_address.h"

#include <arpa/inet.h>

#include <array>
#include <string_view>

#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/engine/detection_state.h"
#include "service/engine/echo_answer.h"
#include "service/engine/echo_sites.h"
#include "service/engine/engine_state.h"
#include "service/engine/local_address.h"
#include "service/engine/page_value.h"
#include "service/engine/text_reader.h"
#include "service/engine/url_parts.h"
#include "service/http/connection.h"
#include "service/http/http_client.h"

namespace zorvic {

namespace {

// Field names an address-echo page may use, in the order they are looked for in a piece.
constexpr std::array<std::string_view, 4> kAddressFields = {
    "name=ip ",
    "name=\"ip\" ",
    "name=\"ipaddress\"",
    "name=ipaddress",
};

// The "=" of the field's value is looked for from this offset into the field name.
constexpr std::size_t kValueSearchOffset = 6;

bool FindAddressInPiece(std::string_view piece, std::string& address) {
    for (std::string_view field : kAddressFields) {
        std::size_t at = piece.find(field);
        if (at == std::string_view::npos) {
            continue;
        }
        std::size_t equals = piece.find('=', at + kValueSearchOffset);
        if (equals == std::string_view::npos) {
            return false;
        }
        address = std::string(PageValueAt(piece, equals + 1).substr(0, kPageValueLimit));
        return true;
    }
    return false;
}

// What asking one site gave.
enum class SiteAnswer { kAddress, kNoAddress, kNoAnswer };

class DetectionRun {
  public:
    DetectionRun(const std::string& answerFile, const DetectionReport& report)
        : answerFile_(answerFile), report_(report) {}

    void Step(const std::string& line) const {
        DebugPrint("%s\n", line.c_str());
        if (report_) {
            report_(line);
        }
    }

    // Asks one site, over IPv4 alone and within kEchoExchangeDeadline (a site that takes longer
    // gives no answer); the design's debug lines tell the try and its outcome.
    SiteAnswer Ask(const std::string& site, std::string& address) const {
        DebugPrint("Query GetGlobalIP\n");
        URLParts url = SplitURL(site);
        SiteAnswer answer = SiteAnswer::kNoAnswer;
        const TargetFamiliesScope ipv4Only(TargetFamilies::kIPv4Only);
        const ExchangeDeadlineScope bounded(kEchoExchangeDeadline);
        if (GetHTTPText("", url.host, url.path, answerFile_, url.query, "GET ", url.useTls)) {
            answer = SiteAnswer::kNoAddress;
            if (std::optional<std::string> found = AddressInEchoAnswer(answerFile_)) {
                address = *found;
                answer = SiteAnswer::kAddress;
            }
        }
        if (answer == SiteAnswer::kAddress) {
            DebugPrint("Query GetGlobalIP Success = %s\n", address.c_str());
        } else {
            DebugPrint("Query GetGlobalIP Fail. (%s)\n", mQueryIP != 0 ? mQueryIPSite.c_str() : "");
        }
        return answer;
    }

    void ReportAnswer(std::string_view label, const std::string& site, SiteAnswer answer,
                      const std::string& address) const {
        static constexpr std::string_view kNoAddress = "no address in the answer";
        static constexpr std::string_view kNoAnswer = "no answer";
        std::string_view outcome = answer == SiteAnswer::kAddress     ? address
                                   : answer == SiteAnswer::kNoAddress ? kNoAddress
                                                                      : kNoAnswer;
        Step(std::string(label) + " " + site + ": " + std::string(outcome));
    }

  private:
    const std::string& answerFile_;
    const DetectionReport& report_;
};

// The machine's own address when its route towards the Internet (`route`, nothing when there is
// none) leaves from a public one.
std::optional<std::string> LocalPublicAddress(const DetectionRun& run,
                                              const std::optional<std::string>& route) {
    if (!route) {
        run.Step("Local address: none (no route to the Internet)");
        return std::nullopt;
    }
    if (!IsPublicIPv4(*route)) {
        run.Step("Local address: " + *route + " (not public)");
        return std::nullopt;
    }
    run.Step("Local address: " + *route + " (public)");
    return route;
}

// One site's address.
struct Given {
    std::string address;
    std::string host;
    std::string operatorName;
};

// The outcome of a list whose answers never agreed. A lone answer (every address from one
// operator, and the same) is used when the list names no other operator, or when it repeats the
// last address detected; otherwise it could be a lying or hijacked site while the others are
// unreachable, and nothing is detected.
void JudgeWithoutAgreement(const std::vector<Given>& answers, std::size_t operators,
                           Detection& detection) {
    if (answers.empty()) {
        return;  // kNoAnswer
    }
    const Given& first = answers.front();
    for (const Given& other : answers) {
        if (other.operatorName != first.operatorName || other.address != first.address) {
            detection.reason = NoAddressReason::kDisagree;
            return;
        }
    }
    if (operators > 1 && first.address != detection.last) {
        detection.reason = NoAddressReason::kUnconfirmed;
        return;
    }
    detection.address = first.address;
    detection.source = DetectionSource::kSingle;
    detection.sites = {first.host};
}

// Asks the sites in order until two of different operators give the same address.
Detection AskEchoSites(const DetectionRun& run, Detection detection) {
    EchoSiteList list = LoadEchoSites();
    for (const std::string& refused : list.refused) {
        run.Step(std::string("Echo site refused, ") + kEchoSitesFile + " " + refused);
    }
    run.Step(std::string("Echo sites: ") + (list.fromFile ? kEchoSitesFile : "built-in list") +
             ", " + std::to_string(list.sites.size()));
    std::vector<Given> answers;
    for (const EchoSite& site : list.sites) {
        if (IsStopRequested()) {
            detection.complete = false;
            return detection;
        }
        std::string address;
        SiteAnswer answer = run.Ask(site.url, address);
        run.ReportAnswer("Site", site.url, answer, address);
        if (answer != SiteAnswer::kAddress) {
            continue;
        }
        std::string host = SplitURL(site.url).host;
        for (const Given& earlier : answers) {
            if (earlier.address == address && earlier.operatorName != site.operatorName) {
                detection.address = address;
                detection.source = DetectionSource::kAgreed;
                detection.sites = {earlier.host, host};
                return detection;
            }
        }
        answers.push_back({address, host, site.operatorName});
    }
    const std::size_t operators = OperatorCount(list);
    JudgeWithoutAgreement(answers, operators, detection);
    if (detection.reason == NoAddressReason::kUnconfirmed) {
        run.Step("Only one site answered, with " + answers.front().address +
                 ", which is not the last detected address (" +
                 (detection.last.empty() ? std::string("none") : detection.last) +
                 "): unconfirmed");
    }
    return detection;
}

Detection AskUserSite(const DetectionRun& run, Detection detection) {
    std::string address;
    SiteAnswer answer = run.Ask(mQueryIPSite, address);
    run.ReportAnswer("User site", mQueryIPSite, answer, address);
    if (answer == SiteAnswer::kAddress) {
        detection.address = address;
        detection.source = DetectionSource::kUserSite;
        detection.sites = {SplitURL(mQueryIPSite).host};
    }
    return detection;
}

void ReportOutcome(const DetectionRun& run, const Detection& detection) {
    if (!detection.complete) {
        run.Step("Stopped before an address was found");
    } else if (detection.source == DetectionSource::kAgreed) {
        run.Step("Two sites agree: " + detection.address);
    } else if (detection.source == DetectionSource::kSingle) {
        run.Step((detection.address == detection.last
                      ? "Only one site answered, with the last detected address: "
                      : "Only one site answered: ") +
                 detection.address);
    } else if (detection.source == DetectionSource::kNone) {
        switch (detection.reason) {
            case NoAddressReason::kDisagree:
                run.Step("The sites that answered gave different addresses");
                break;
            case NoAddressReason::kNoIPv4:
                run.Step("No site answered with an address (no IPv4 route)");
                break;
            case NoAddressReason::kNoAnswer:
                run.Step("No site answered with an address");
                break;
            case NoAddressReason::kUnconfirmed:
                break;  // told when the lone answer came
        }
    }
}

}  // namespace

std::optional<std::string> CanonicalIPv4(std::string_view text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &parsed) != 1 ||
        text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &parsed, canonical, sizeof canonical) == nullptr) {
        return std::nullopt;
    }
    return std::string(canonical);
}

Detection DetectGlobalIP(const std::string& answerFile, const DetectionReport& report) {
    DetectionRun run(answerFile, report);
    if (mQueryIP != 0 && mQueryIPSite.empty()) {
        // A user-site setting without a site falls back to automatic detection for the rest of
        // this run; the stored setting is left as it is.
        mQueryIP = 0;
    }
    Detection detection;
    if (IsStopRequested()) {
        detection.complete = false;
        ReportOutcome(run, detection);
        return detection;
    }
    detection.last = LoadLastDetectedAddress();
    const std::optional<std::string> route = RouteSourceIPv4();
    if (route && IsSharedIPv4(*route)) {
        detection.shared = *route;
    }
    if (mQueryIP != 0) {
        detection = AskUserSite(run, std::move(detection));
    } else if (std::optional<std::string> local = LocalPublicAddress(run, route)) {
        detection.address = *local;
        detection.source = DetectionSource::kLocal;
    } else {
        detection = AskEchoSites(run, std::move(detection));
    }
    if (detection.source == DetectionSource::kNone && IsStopRequested()) {
        detection.complete = false;  // a site's exchange was cut short by the stop
    }
    if (detection.source == DetectionSource::kNone &&
        detection.reason == NoAddressReason::kNoAnswer && !route) {
        // Every site is asked over IPv4, which this machine cannot reach the Internet by.
        detection.reason = NoAddressReason::kNoIPv4;
    }
    ReportOutcome(run, detection);
    return detection;
}

std::string_view SourceName(DetectionSource source) {
    switch (source) {
        case DetectionSource::kLocal:
            return "local";
        case DetectionSource::kAgreed:
            return "agreed";
        case DetectionSource::kSingle:
            return "single";
        case DetectionSource::kUserSite:
            return "user-site";
        case DetectionSource::kNone:
            break;
    }
    return "none";
}

bool FindStatusIPInText(std::string_view text, std::string& address) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        do {
            std::string_view piece = line.substr(0, kStatusPieceLimit);
            line.remove_prefix(piece.size());
            if (FindAddressInPiece(piece.substr(0, piece.find('\0')), address)) {
                return true;
            }
        } while (!line.empty());
    }
    return false;
}

bool ReadStatusIP(const std::string& answerFile, std::string& address) {
    PieceReader reader(answerFile, kStatusPieceLimit);
    if (!reader.IsOpen()) {
        return false;
    }
    std::string piece;
    while (reader.Next(piece)) {
        if (FindAddressInPiece(piece, address)) {
            return true;
        }
    }
    return false;
}

}  // namespace zorvic
