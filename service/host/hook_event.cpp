#include "service/host/hook_event.h"

#include <cstdio>
#include <cstdlib>

namespace zorvic {

namespace {

// The search path and language the hooks get: nothing of the service's own environment.
constexpr std::string_view kHookPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr std::string_view kHookLanguage = "LANG=C.UTF-8";
// "2026-12-18T10:05:00+0900" and its terminating zero.
constexpr std::size_t kTimeTextSize = 32;
constexpr std::size_t kOffsetDigits = 4;
constexpr unsigned char kDelete = 0x7f;

bool HasNews(const PassReport& report, EntryOutcome outcome) {
    for (const EntryReport& entry : report.entries) {
        if (entry.outcome == outcome && !entry.held) {
            return true;
        }
    }
    return false;
}

// What makes two notices the same: reasons, address, and every entry with its outcome.
std::string NoticeKey(const PassReport& report, const HookFacts& facts) {
    std::string key;
    for (const std::string& reason : facts.reasons) {
        key += reason + " ";
    }
    key += "\n" + report.address + "\n" + report.address6 + "\n";
    for (const EntryReport& entry : report.entries) {
        key += entry.name + "\t" + std::string(OutcomeName(entry.outcome)) +
               (entry.held ? "\theld\n" : "\n");
    }
    return key;
}

std::string Assign(std::string_view name, std::string_view value) {
    return std::string(name) + "=" + CleanText(value);
}

}  // namespace

std::string_view HookEventName(HookEvent event) {
    return event == HookEvent::kNotice ? "notice" : "heartbeat";
}

HookFacts JudgePass(const PassReport& report) {
    HookFacts facts;
    const auto changed = [](const std::string& now, const std::string& before) {
        return !now.empty() && !before.empty() && now != before;
    };
    if (changed(report.address, report.previousAddress) ||
        changed(report.address6, report.previousAddress6)) {
        facts.reasons.emplace_back("address-changed");
    }
    if (HasNews(report, EntryOutcome::kFailed)) {
        facts.reasons.emplace_back("failed");
    }
    if (HasNews(report, EntryOutcome::kRefused)) {
        facts.reasons.emplace_back("refused");
    }
    if (HasNews(report, EntryOutcome::kPaused)) {
        facts.reasons.emplace_back("paused");
    }
    facts.event = facts.reasons.empty() ? HookEvent::kHeartbeat : HookEvent::kNotice;
    return facts;
}

std::string CleanText(std::string_view text, std::size_t limit) {
    std::string clean(text.substr(0, limit));
    for (char& c : clean) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == kDelete) {
            c = '?';
        }
    }
    return clean;
}

std::string IsoLocalTime(std::time_t when) {
    std::tm broken{};
    if (::localtime_r(&when, &broken) == nullptr) {
        return {};
    }
    char text[kTimeTextSize];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &broken);
    std::string iso(text, length);
    // strftime writes the offset as +0900; ISO 8601's extended form, like the date, has +09:00.
    if (iso.size() > kOffsetDigits) {
        iso.insert(iso.size() - 2, ":");
    }
    return iso;
}

std::vector<std::string> HookEnvironment(const PassReport& report, const HookFacts& facts,
                                         std::string_view summary, std::string_view passTime) {
    std::string reasons;
    for (const std::string& reason : facts.reasons) {
        reasons += (reasons.empty() ? "" : " ") + reason;
    }
    std::vector<std::string> env = {
        std::string(kHookPath),
        std::string(kHookLanguage),
        Assign("TAMSEL_EVENT", HookEventName(facts.event)),
        Assign("TAMSEL_REASONS", reasons),
        Assign("TAMSEL_ADDRESS", report.address),
        Assign("TAMSEL_PREVIOUS_ADDRESS", report.previousAddress),
        Assign("TAMSEL_ADDRESS6", report.address6),
        Assign("TAMSEL_PREVIOUS_ADDRESS6", report.previousAddress6),
        Assign("TAMSEL_PASS_TIME", passTime),
        Assign("TAMSEL_SUMMARY", summary),
        Assign("TAMSEL_UPDATED", std::to_string(CountOutcome(report, EntryOutcome::kUpdated))),
        Assign("TAMSEL_SKIPPED", std::to_string(CountOutcome(report, EntryOutcome::kSkipped))),
        Assign("TAMSEL_FAILED", std::to_string(CountOutcome(report, EntryOutcome::kFailed))),
        Assign("TAMSEL_REFUSED", std::to_string(CountOutcome(report, EntryOutcome::kRefused))),
        Assign("TAMSEL_PAUSED", std::to_string(CountOutcome(report, EntryOutcome::kPaused))),
        Assign("TAMSEL_ENTRIES", std::to_string(report.entries.size())),
    };
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
        const EntryReport& entry = report.entries[i];
        const std::string prefix = "TAMSEL_ENTRY_" + std::to_string(i + 1) + "_";
        env.push_back(Assign(prefix + "NAME", entry.name));
        env.push_back(Assign(prefix + "OUTCOME", OutcomeName(entry.outcome)));
        env.push_back(Assign(prefix + "HELD", entry.held ? "yes" : "no"));
        env.push_back(Assign(prefix + "ADDRESS", entry.address));
        env.push_back(Assign(prefix + "TEXT", entry.text));
    }
    return env;
}

bool HookGate::Admit(const PassReport& report, const HookFacts& facts, Clock::time_point now) {
    if (facts.event == HookEvent::kHeartbeat) {
        if (lastHeartbeat_ && now - *lastHeartbeat_ < gap_) {
            return false;
        }
        lastHeartbeat_ = now;
        return true;
    }
    std::string key = NoticeKey(report, facts);
    if (lastNotice_ && key == lastNoticeKey_ && now - *lastNotice_ < gap_) {
        return false;
    }
    lastNotice_ = now;
    lastNoticeKey_ = std::move(key);
    return true;
}

}  // namespace zorvic
