#include "service/engine/domain_walk.h"

#include <optional>
#include <string>

#include "service/common/activity_log.h"
#include "service/common/clock.h"
#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/engine/address_cache.h"
#include "service/engine/answer_check.h"
#include "service/engine/base64.h"
#include "service/engine/ddns_profile.h"
#include "service/engine/detection_state.h"
#include "service/engine/engine_state.h"
#include "service/engine/global_address.h"
#include "service/engine/pass_report.h"
#include "service/engine/refusal_record.h"
#include "service/engine/url_parts.h"
#include "service/http/http_client.h"

namespace zorvic {

namespace {

bool IsGetMethod(const std::string& method) {
    return method.size() >= 3 && (method[0] | 0x20) == 'g' && (method[1] | 0x20) == 'e' &&
           (method[2] | 0x20) == 't';
}

// Sends the update request of mEntry with mProfile and mParams and judges the answer; a request
// that is not sent, or whose answer does not arrive whole, is a failure.
AnswerJudgement SendUpdate() {
    DebugPrint("Request URL = %s\n", mProfile.url.c_str());
    URLParts url = SplitURL(mProfile.url);
    std::string answerFile = mPath + "setup.html";
    WriteLog("GetHTTP = " + url.host);
    std::string path = url.path;
    if (IsGetMethod(mProfile.method)) {
        if (mParams.empty() || mParams[0] != '?') {
            path += "?";
        }
        path += mParams;
    }
    // A value taken from a web page must never split the request: such a request is not sent.
    if (HasLineBreak(url.host) || HasLineBreak(path) || HasLineBreak(mParams)) {
        return {};
    }
    if (!GetHTTPText(mCredential, url.host, path, answerFile, mParams, mProfile.method,
                     url.useTls)) {
        return {};
    }
    return JudgeAnswer(answerFile);
}

// Adds the current entry with `outcome` to the pass's report.
void Report(PassReport& report, EntryOutcome outcome, std::string text = {}, bool held = false) {
    report.entries.push_back({mEntry.szName, outcome, held, mGlobalIP, std::move(text)});
}

// True when a refusal record holds the entry back: it is logged and not sent.
bool IsHeldBack(MetEntries& met, PassReport& report) {
    bool another = false;
    std::string fingerprint;
    const std::optional<RefusalRecord> record = HeldBackBy(mEntry, another, fingerprint);
    met.Met(mEntry.szName, fingerprint);
    if (!record) {
        return false;
    }
    const bool paused = record->kind == HoldKind::kPaused;
    WriteLog(mEntry.szName + (paused ? " paused. (" : " refused. (") + record->text + ")");
    Report(report, paused ? EntryOutcome::kPaused : EntryOutcome::kRefused, record->text, true);
    return true;
}

void LogOutcome(const AnswerJudgement& answer, MetEntries& met, PassReport& report) {
    switch (answer.outcome) {
        case AnswerOutcome::kSuccess:
            SaveCachedIP(mEntry.szName, mGlobalIP);
            WriteLog("Success " + mEntry.szName + ". (" + mGlobalIP + ")");
            Report(report, EntryOutcome::kUpdated);
            return;
        case AnswerOutcome::kRefused:
            met.Met(mEntry.szName, RecordRefusal(mEntry, answer.text));
            WriteLog("Refused " + mEntry.szName + ". (" + answer.text + ")");
            Report(report, EntryOutcome::kRefused, answer.text);
            return;
        case AnswerOutcome::kRetryLater:
            met.Met(mEntry.szName,
                    RecordPause(mEntry, answer.text, RetryPause(mProfile.retryafter)));
            WriteLog("Paused " + mEntry.szName + ". (" + answer.text + ")");
            Report(report, EntryOutcome::kPaused, answer.text);
            return;
        case AnswerOutcome::kFail:
            WriteLog("Fail " + mEntry.szName + ". (" + mGlobalIP + ")");
            Report(report, EntryOutcome::kFailed);
            return;
    }
}

// Handles one record; true when an update request was sent (or attempted) for it.
bool ProcessEntry(MetEntries& met, PassReport& report) {
    mCredential.clear();
    if (!mEntry.szUserId.empty()) {
        mCredential = EncodeBase64(mEntry.szUserId + ":" + mEntry.szPassword);
    }
    if (mEntry.nAuto == 0) {
        return false;
    }
    if (!IsWithinFieldLimits(mEntry) || !CachePathFits(mEntry.szName)) {
        // A field the service cannot hold whole is never sent cut; the entry counts as failed.
        WriteLog("Fail " + mEntry.szName + ". (" + mGlobalIP + ")");
        Report(report, EntryOutcome::kFailed);
        return false;
    }
    if (IsHeldBack(met, report)) {
        return false;
    }
    if (LoadCachedIP(mEntry.szName) == mGlobalIP && IsCacheFresh(mEntry.szName, mEntry.nInterval)) {
        WriteLog(mEntry.szProvider + " skipped. (" + mGlobalIP + ")");
        Report(report, EntryOutcome::kSkipped);
        return false;
    }
    WriteLog("GetDDNSTbl = " + mEntry.szProvider);
    if (!GetDDNSTbl(mEntry.szProvider)) {
        WriteLog("not found " + mEntry.szProvider + ".tbl");
        Report(report, EntryOutcome::kFailed);  // nothing can be sent without its profile
        return false;
    }
    if (IsStopRequested()) {
        return false;  // a stop came during the login request: the update is not sent
    }
    if (!IsUsableProfile()) {
        // No usable address or method: nothing can be sent, and the entry counts as failed.
        WriteLog("Fail " + mEntry.szName + ". (" + mGlobalIP + ")");
        Report(report, EntryOutcome::kFailed);
        return false;
    }
    LogOutcome(SendUpdate(), met, report);
    return true;
}

}  // namespace

bool ProcessDomainTable(PassReport& report) {
    report.time = CurrentTime();
    report.previousAddress = LoadDetectedAddress();
    Detection detection = DetectGlobalIP(mPath + "status.html");
    mGlobalIP = detection.address;
    report.address = mGlobalIP;
    if (detection.complete) {
        SaveDetectionState(detection);  // a detection cut short by a stop tells nothing
    }
    WriteLog("GetGlobalIP = " + mGlobalIP);
    if (IsStopRequested()) {
        return false;
    }
    std::string tablePath = mPath + "ddns.tbl";
    LineReader table(tablePath, kWholeLineLimit);
    if (!table.IsOpen()) {
        WriteLog("Not found " + tablePath + " file.");
        return false;
    }
    bool sent = false;
    // The holds of entries the table no longer holds as they were refused (changed or gone) are
    // removed once the whole table has been walked.
    MetEntries met;
    while (ReadDomainRecord(table, mEntry)) {
        if (IsStopRequested()) {
            // The exchange in progress has finished; the entries left are not handled, so what
            // they would have matched is not known either.
            return sent;
        }
        sent = ProcessEntry(met, report) || sent;
    }
    met.RemoveUnmatchedHolds();
    return sent;
}

}  // namespace zorvic
