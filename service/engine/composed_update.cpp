#include "service/engine/composed_update.h"

#include <cstdio>
#include <optional>

#include "service/common/activity_log.h"
#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/engine/engine_state.h"
#include "service/engine/json_path.h"
#include "service/engine/request_template.h"
#include "service/engine/text_reader.h"
#include "service/engine/url_parts.h"
#include "service/http/http_client.h"

namespace zorvic {

namespace {

// The header block of an answer read before its body is looked at, at most.
constexpr std::size_t kAnswerHeadLimit = 16 * 1024;

// The body of the answer in `answerFile` (after the first empty line), read up to one byte more
// than the JSON reader takes so that a longer one is refused, not cut.
std::optional<std::string> AnswerBody(const std::string& answerFile) {
    FilePtr file = OpenTextFile(answerFile);
    if (!file) {
        return std::nullopt;
    }
    std::string text(kAnswerHeadLimit + kJsonInputLimit + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    std::size_t split = text.find("\r\n\r\n");
    std::size_t skip = 4;
    if (split == std::string::npos) {
        split = text.find("\n\n");
        skip = 2;
    }
    if (split == std::string::npos || split > kAnswerHeadLimit) {
        return std::nullopt;
    }
    return text.substr(split + skip);
}

// Sends one composed request; false when it was not sent or its answer did not arrive whole.
bool Exchange(const ComposedRequest& request, const std::string& urlTemplate,
              const std::string& answerFile) {
    // Debug output shows the template, so that no filled value (a token in the path) is shown.
    DebugPrint("Request URL = %s\n", urlTemplate.c_str());
    const URLParts url = SplitURL(request.url);
    WriteLog("GetHTTP = " + url.host);
    if (HasLineBreak(url.host) || HasLineBreak(url.path)) {
        return false;
    }
    const URLParts shown = SplitURL(urlTemplate);
    return GetComposedHTTPText(mCredential, url.host, url.path, answerFile, request.body,
                               request.method, url.useTls, ShownTarget{url.host, shown.path},
                               request.headers) == 1;
}

AnswerJudgement Failed(const std::string& why) {
    DebugPrint("Not sent: %s\n", why.c_str());
    return {};
}

// The lookup step: {id} of `values` filled from its answer; a judgement when it ends the entry.
std::optional<AnswerJudgement> LookUp(TemplateValues& values, const std::string& answerFile) {
    std::string why;
    const std::optional<ComposedRequest> lookup = ComposeLookup(mProfile, values, why);
    if (!lookup) {
        return Failed("the lookup request cannot be composed: " + why);
    }
    if (!Exchange(*lookup, mProfile.lookupurl, answerFile)) {
        return AnswerJudgement{};
    }
    // A refusal or try-later text ends the entry here; the marker is the update's to judge.
    if (AnswerJudgement judged = JudgeAnswer(answerFile);
        judged.outcome == AnswerOutcome::kRefused || judged.outcome == AnswerOutcome::kRetryLater) {
        return judged;
    }
    const std::optional<std::string> body = AnswerBody(answerFile);
    if (!body) {
        return Failed("the lookup answer has no body");
    }
    std::optional<std::string> id = ReadJsonPath(*body, mProfile.lookupvalue, why);
    if (!id) {
        return Failed("the lookup answer gives no single " + mProfile.lookupvalue + ": " + why);
    }
    values.id = std::move(*id);
    return std::nullopt;
}

}  // namespace

AnswerJudgement SendComposedUpdate(const std::string& address, bool ipv6) {
    if (address.empty()) {
        return Failed("no address to register");
    }
    const std::string answerFile = mPath + "setup.html";
    TemplateValues values = ValuesOf(mEntry, address, ipv6);
    if (!mProfile.lookupurl.empty()) {
        if (std::optional<AnswerJudgement> ended = LookUp(values, answerFile)) {
            return *ended;
        }
    }
    std::string why;
    const std::optional<ComposedRequest> update = ComposeUpdate(mProfile, values, why);
    if (!update) {
        return Failed("the update request cannot be composed: " + why);
    }
    if (!Exchange(*update, mProfile.url, answerFile)) {
        return {};
    }
    return JudgeAnswer(answerFile);
}

}  // namespace zorvic
