#include "service/engine/domain_walk.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "service/common/activity_log.h"
#include "service/common/clock.h"
#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/common/stop_request.h"
#include "service/engine/address_cache.h"
#include "service/engine/answer_check.h"
#include "service/engine/base64.h"
#include "service/engine/composed_update.h"
#include "service/engine/ddns_profile.h"
#include "service/engine/detection_state.h"
#include "service/engine/engine_state.h"
#include "service/engine/entry_fingerprint.h"
#include "service/engine/global_address.h"
#include "service/engine/pass_report.h"
#include "service/engine/refusal_record.h"
#include "service/engine/registration_record.h"
#include "service/engine/request_template.h"
#include "service/engine/stable_ipv6.h"
#include "service/engine/url_parts.h"
#include "service/http/connection.h"
#include "service/http/http_client.h"

namespace zorvic {

namespace {

bool IsGetMethod(const std::string& method) {
    return method.size() >= 3 && (method[0] | 0x20) == 'g' && (method[1] | 0x20) == 'e' &&
           (method[2] | 0x20) == 't';
}

// Sends the update request of mEntry with mParams to `address` (the profile's update address, or
// its IPv6 one) over `families`, and judges the answer; a request that is not sent, or whose
// answer does not arrive whole, is a failure. `reachedNoServer`, when given, tells whether the
// request failed for want of a server to send it to (no address of the host in `families`, or
// none that took the connection).
AnswerJudgement SendUpdate(const std::string& address, TargetFamilies families,
                           bool* reachedNoServer = nullptr) {
    if (reachedNoServer != nullptr) {
        *reachedNoServer = false;
    }
    DebugPrint("Request URL = %s\n", address.c_str());
    URLParts url = SplitURL(address);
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
    TargetFamiliesScope scope(families);
    if (!GetHTTPText(mCredential, url.host, path, answerFile, mParams, mProfile.method,
                     url.useTls)) {
        if (reachedNoServer != nullptr) {
            *reachedNoServer = ReachedNoServer();
        }
        return {};
    }
    return JudgeAnswer(answerFile);
}

// One address of the current entry: the detected address it registers and its cache file.
struct Registration {
    std::string address;
    std::string cacheName;
};

// The service's key, read once a pass (at the first entry that needs it); empty while there is
// none. It is made only when a fingerprint is first kept, so a service that never registered
// anything writes no key.
std::optional<std::string> gPassKey;

// The current entry's fingerprint (what its requests send); empty while the service has no key,
// which makes every kept fingerprint count as matching.
std::string gEntryFingerprint;

void TakeEntryFingerprint() {
    if (!gPassKey) {
        gPassKey = LoadServiceKey(false).value_or(std::string());
    }
    gEntryFingerprint = gPassKey->empty() ? std::string() : FingerprintWithKey(*gPassKey, mEntry);
}

// Keeps the current entry's fingerprint for the cache `cacheName`, the key made when needed.
void KeepFingerprint(const std::string& cacheName) {
    if (gEntryFingerprint.empty()) {
        gPassKey = LoadServiceKey(true).value_or(std::string());
        TakeEntryFingerprint();
    }
    SaveRegistration(cacheName, gEntryFingerprint);
}

// Remembers what the entry sent for the registration it made.
void SaveRegistered(const Registration& registration) {
    SaveCachedIP(registration.cacheName, registration.address);
    KeepFingerprint(registration.cacheName);
}

// Adds the current entry with `outcome` to the pass's report (once per address it registers).
void Report(PassReport& report, EntryOutcome outcome, const std::string& address,
            std::string text = {}, bool held = false) {
    report.entries.push_back({mEntry.szName, outcome, held, address, std::move(text)});
}

// This machine's stable IPv6 address, looked for once in a pass, when the first entry that
// registers IPv6 comes.
void DetectIPv6Once(PassReport& report) {
    if (mIPv6Detected) {
        return;
    }
    mIPv6Detected = true;
    mGlobalIPv6 = DetectStableIPv6().value_or(std::string());
    report.previousAddress6 = LoadDetectedIPv6Address();
    report.address6 = mGlobalIPv6;
    SaveIPv6DetectionState(mGlobalIPv6);
    DebugPrint("Stable IPv6 address: %s\n", mGlobalIPv6.empty() ? "none" : mGlobalIPv6.c_str());
    WriteLog("GetGlobalIPv6 = " + mGlobalIPv6);
}

// True when a refusal record holds the entry back: it is logged and not sent.
bool IsHeldBack(MetEntries& met, PassReport& report, const std::string& shown) {
    bool another = false;
    std::string fingerprint;
    const std::optional<RefusalRecord> record = HeldBackBy(mEntry, another, fingerprint);
    met.Met(mEntry.szName, fingerprint);
    if (!record) {
        return false;
    }
    const bool paused = record->kind == HoldKind::kPaused;
    WriteLog(mEntry.szName + (paused ? " paused. (" : " refused. (") + record->text + ")");
    Report(report, paused ? EntryOutcome::kPaused : EntryOutcome::kRefused, shown, record->text,
           true);
    return true;
}

// Logs and records the judgement of one request that carried `sent`; true when the answer
// refused the entry or asked to wait, or a stop abandoned the exchange (nothing more is then sent
// for it).
bool LogOutcome(const AnswerJudgement& answer, const std::vector<Registration>& sent,
                MetEntries& met, PassReport& report) {
    switch (answer.outcome) {
        case AnswerOutcome::kSuccess:
            for (const Registration& registration : sent) {
                SaveRegistered(registration);
                WriteLog("Success " + mEntry.szName + ". (" + registration.address + ")");
                Report(report, EntryOutcome::kUpdated, registration.address);
            }
            return false;
        case AnswerOutcome::kRefused:
            met.Met(mEntry.szName, RecordRefusal(mEntry, answer.text));
            WriteLog("Refused " + mEntry.szName + ". (" + answer.text + ")");
            Report(report, EntryOutcome::kRefused, sent.front().address, answer.text);
            return true;
        case AnswerOutcome::kRetryLater:
            met.Met(mEntry.szName,
                    RecordPause(mEntry, answer.text, RetryPause(mProfile.retryafter)));
            WriteLog("Paused " + mEntry.szName + ". (" + answer.text + ")");
            Report(report, EntryOutcome::kPaused, sent.front().address, answer.text);
            return true;
        case AnswerOutcome::kFail:
            if (AbandonedForStop()) {
                // The answer never came: whether the provider registered anything is not known,
                // so nothing is cached and the next start sends the entry again.
                for (const Registration& registration : sent) {
                    WriteLog("Stopped before the answer for " + mEntry.szName + ". (" +
                             registration.address + ")");
                }
                return true;
            }
            for (const Registration& registration : sent) {
                WriteLog("Fail " + mEntry.szName + ". (" + registration.address + ")");
                Report(report, EntryOutcome::kFailed, registration.address);
            }
            return false;
    }
    return false;
}

void LogFailed(const Registration& registration, PassReport& report) {
    WriteLog("Fail " + mEntry.szName + ". (" + registration.address + ")");
    Report(report, EntryOutcome::kFailed, registration.address);
}

// `registration` when it is due (its address changed, its re-registration interval ran out, or
// the entry that registered it sent something else: another host, provider or credentials under
// the same name); else it is logged and reported as skipped.
std::optional<Registration> DueOrSkipped(Registration registration, PassReport& report) {
    if (LoadCachedIP(registration.cacheName) != registration.address ||
        !IsCacheFresh(registration.cacheName, mEntry.nInterval)) {
        return registration;
    }
    const KeptRegistration kept = CompareRegistration(registration.cacheName, gEntryFingerprint);
    if (kept == KeptRegistration::kOther) {
        return registration;
    }
    if (kept == KeptRegistration::kNone) {
        // A cache from before fingerprints were kept: this entry is taken as the one that
        // registered it, so that a later change of it is noticed.
        KeepFingerprint(registration.cacheName);
    }
    WriteLog(mEntry.szProvider + " skipped. (" + registration.address + ")");
    Report(report, EntryOutcome::kSkipped, registration.address);
    return std::nullopt;
}

// The registrations of the current entry that are due; those that are not are logged as skipped,
// and an IPv6 address that was not found as missing.
void CollectDue(std::optional<Registration>& ipv4, std::optional<Registration>& ipv6,
                PassReport& report) {
    if (WantsIPv4(mEntry)) {
        ipv4 = DueOrSkipped({mGlobalIP, mEntry.szName}, report);
    }
    if (!WantsIPv6(mEntry)) {
        return;
    }
    if (mGlobalIPv6.empty()) {
        // Nothing to register: an entry that also registers IPv4 goes on with IPv4 alone.
        WriteLog("No IPv6 address for " + mEntry.szName + ".");
        Report(report, EntryOutcome::kFailed, mGlobalIPv6);
        return;
    }
    ipv6 = DueOrSkipped({mGlobalIPv6, IPv6CacheName(mEntry.szName)}, report);
}

// True when the update request the profile composes carries no {address}: its provider then
// registers the address the request comes from.
bool TakesAddressFromConnection(const ProviderProfile& profile) {
    const auto holds = [](const std::string& text) {
        return text.find("{address}") != std::string::npos;
    };
    return !holds(profile.url) && !holds(profile.body) &&
           std::none_of(profile.header.begin(), profile.header.end(), holds);
}

// The IPv6 update (with its lookup) of a profile that composes its requests. One that carries no
// address goes over IPv6 only, from the stable address, as a request to a profile's own IPv6
// address does.
AnswerJudgement SendComposedIPv6(const std::string& address) {
    if (!TakesAddressFromConnection(mProfile)) {
        return SendComposedUpdate(address, true);
    }
    const TargetFamiliesScope families(TargetFamilies::kIPv6Only);
    const SourceAddressScope source(address);
    return SendComposedUpdate(address, true);
}

// Sends what is due of the current entry with a profile that composes its requests: one update
// (with its lookup) per address, the IPv6 one only when the profile says "ipv6=1". True when a
// request was sent.
bool SendDueComposed(std::optional<Registration> ipv4, std::optional<Registration> ipv6,
                     MetEntries& met, PassReport& report) {
    if (ipv6 && mProfile.ipv6 != "1") {
        DebugPrint("The profile takes no IPv6 address (no ipv6=1)\n");
        LogFailed(*ipv6, report);
        ipv6.reset();
    }
    bool sent = false;
    if (ipv4) {
        sent = true;
        if (LogOutcome(SendComposedUpdate(ipv4->address, false), {*ipv4}, met, report)) {
            return sent;
        }
    }
    if (ipv6 && !IsStopRequested()) {
        sent = true;
        LogOutcome(SendComposedIPv6(ipv6->address), {*ipv6}, met, report);
    }
    return sent;
}

// Sends the request of both addresses of the current entry (mParams composed with both) over
// `ipv4Families`. When it must go over IPv4 (it carries no IPv4 address) and IPv4 cannot carry
// it (no IPv4 route, no server that takes the connection over IPv4, a provider without an IPv4
// address), its IPv4 part fails and the IPv6 address goes alone, as an IPv6 entry's request:
// an entry of both addresses never loses its IPv6 part to IPv4.
void SendBoth(const Registration& ipv4, const Registration& ipv6, TargetFamilies ipv4Families,
              MetEntries& met, PassReport& report) {
    bool reachedNoServer = false;
    const AnswerJudgement answer = SendUpdate(mProfile.url, ipv4Families, &reachedNoServer);
    if (!reachedNoServer || ipv4Families != TargetFamilies::kIPv4Only || IsStopRequested()) {
        LogOutcome(answer, {ipv4, ipv6}, met, report);
        return;
    }
    LogFailed(ipv4, report);
    ComposeRequest({std::nullopt, ipv6.address});
    LogOutcome(SendUpdate(mProfile.url, TargetFamilies::kAny), {ipv6}, met, report);
}

// Sends the request to the profile's IPv6 address, which registers the address it comes from:
// over IPv6 only, from the stable address the pass detected (the kernel would send from a
// temporary one). When the socket cannot be bound to it, nothing is sent and the part fails.
void SendFromConnection(const Registration& ipv6, MetEntries& met, PassReport& report) {
    ComposeRequest({.ipv4 = std::nullopt, .ipv6 = std::nullopt, .ipv6FromConnection = true});
    const SourceAddressScope source(ipv6.address);
    LogOutcome(SendUpdate(mProfile.url6, TargetFamilies::kIPv6Only), {ipv6}, met, report);
}

// Sends what is due of the current entry with its loaded profile: one request with both addresses
// where the profile names an IPv6 parameter (the IPv4 address in its own parameter, or the one the
// request comes from), else one per address (the IPv6 one to the profile's IPv6 address when it
// has one). True when a request was sent.
bool SendDue(std::optional<Registration> ipv4, std::optional<Registration> ipv6, MetEntries& met,
             PassReport& report) {
    if (IsComposedProfile(mProfile)) {
        return SendDueComposed(ipv4, ipv6, met, report);
    }
    const bool ownIPv6Address = IsUsableURL(mProfile.url6);
    if (ipv6 && mProfile.reqip6.empty() && !ownIPv6Address) {
        DebugPrint("The profile takes no IPv6 address (no reqip6= or url6=)\n");
        LogFailed(*ipv6, report);
        ipv6.reset();
    }
    // A request that sends no IPv4 address (none detected, or a profile without "reqip=")
    // registers the address it comes from, which must then be IPv4.
    const TargetFamilies ipv4Families = ipv4 && (ipv4->address.empty() || mProfile.reqip.empty())
                                            ? TargetFamilies::kIPv4Only
                                            : TargetFamilies::kAny;
    if (ipv4 && ipv6 && !mProfile.reqip6.empty() && !ownIPv6Address) {
        ComposeRequest({ipv4->address, ipv6->address});
        SendBoth(*ipv4, *ipv6, ipv4Families, met, report);
        return true;
    }
    bool sent = false;
    if (ipv4) {
        // mParams as the profile's loading composed them: the IPv4 address alone.
        sent = true;
        if (LogOutcome(SendUpdate(mProfile.url, ipv4Families), {*ipv4}, met, report)) {
            return sent;
        }
    }
    if (ipv6 && !IsStopRequested()) {
        sent = true;
        if (ownIPv6Address) {
            SendFromConnection(*ipv6, met, report);
        } else {
            ComposeRequest({std::nullopt, ipv6->address});
            LogOutcome(SendUpdate(mProfile.url, TargetFamilies::kAny), {*ipv6}, met, report);
        }
    }
    return sent;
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
    TakeEntryFingerprint();
    if (WantsIPv6(mEntry)) {
        DetectIPv6Once(report);
    }
    // The address the entry's lines show before its addresses are taken apart.
    const std::string& shown = WantsIPv4(mEntry) ? mGlobalIP : mGlobalIPv6;
    if (!IsWithinFieldLimits(mEntry) || !CachePathFits(mEntry.szName) ||
        (WantsIPv6(mEntry) && !CachePathFits(IPv6CacheName(mEntry.szName)))) {
        // A field the service cannot hold whole is never sent cut; the entry counts as failed.
        LogFailed({shown, {}}, report);
        return false;
    }
    if (IsHeldBack(met, report, shown)) {
        return false;
    }
    std::optional<Registration> ipv4;
    std::optional<Registration> ipv6;
    CollectDue(ipv4, ipv6, report);
    if (!ipv4 && !ipv6) {
        return false;
    }
    WriteLog("GetDDNSTbl = " + mEntry.szProvider);
    if (!GetDDNSTbl(mEntry.szProvider)) {
        WriteLog("not found " + mEntry.szProvider + ".tbl");
        // Nothing can be sent without its profile.
        Report(report, EntryOutcome::kFailed, (ipv4 ? ipv4 : ipv6)->address);
        return false;
    }
    if (IsStopRequested()) {
        return false;  // a stop came during the login request: the update is not sent
    }
    if (!IsUsableProfile()) {
        // No usable address or method: nothing can be sent, and the entry counts as failed.
        LogFailed(ipv4 ? *ipv4 : *ipv6, report);
        return false;
    }
    return SendDue(ipv4, ipv6, met, report);
}

}  // namespace

bool ProcessDomainTable(PassReport& report) {
    gPassKey.reset();  // the key may have been made, removed or replaced since the last pass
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
            // The exchange in progress has finished or was abandoned; the entries left are not
            // handled, so what they would have matched is not known either.
            return sent;
        }
        sent = ProcessEntry(met, report) || sent;
    }
    met.RemoveUnmatchedHolds();
    return sent;
}

}  // namespace zorvic
