#include "service/http/http_exchange.h"

#include <string>

#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/http/answer_capture.h"
#include "service/http/answer_file.h"
#include "service/http/connection.h"
#include "service/http/http_request.h"

namespace zorvic {

int SendRequest(std::string_view path, std::string_view credential, std::string_view data,
                std::string_view method, bool useTls, std::string_view shownPath,
                std::optional<std::span<const std::string>> ownHeaders) {
    const RequestParts parts =
        PartsOf(method, path, credential, data, mTargetHost, useTls, ownHeaders);
    const std::optional<std::string> request = ComposeRequest(parts);
    if (!request) {
        return 0;
    }
    if (mDebug) {
        RequestParts shown = parts;
        shown.targetHost = mTargetHostShown.empty() ? mTargetHost : mTargetHostShown;
        shown.path = shownPath;
        DebugPrint("%s\n", MaskedRequest(shown).c_str());
    }
    return SendText(*request);
}

int ExchangeHTTP(std::string_view path, std::string_view answerFile, std::string_view credential,
                 std::string_view data, std::string_view method, bool useTls,
                 std::string_view shownPath,
                 std::optional<std::span<const std::string>> ownHeaders) {
    // Answers named ".htm" or ".txt" would be opened in text mode where line ends are
    // translated; Linux writes bytes unchanged in both modes, so every answer is written as is.
    const std::string answerName(answerFile);
    std::optional<AnswerFile> header = AnswerFile::Open(answerName + ".had");
    if (!header) {
        DebugPrint("didn't translasion header file.\n");
        return 0;
    }
    std::optional<AnswerFile> answer = AnswerFile::Open(answerName);
    if (!answer) {
        DebugPrint("didn't translasion file.\n");
        return 0;
    }
    if (SendRequest(path, credential, data, method, useTls, shownPath, ownHeaders) <= 0) {
        // The query may carry a password: it is shown masked, as in the request above.
        DebugPrint("didn't Request.(%s)", MaskedPath(shownPath).c_str());
        return 0;
    }
    const ReceivedAnswer received = ReceiveAnswer(*answer, *header);
    const bool answerDone = answer->Finish();
    const bool headerDone = header->Finish();
    return IsWholeAnswer(received) && answerDone && headerDone ? 1 : 0;
}

}  // namespace zorvic
