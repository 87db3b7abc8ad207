#include "service/http/http_exchange.h"

#include <cstdio>
#include <memory>
#include <string>

#include "service/host/console.h"
#include "service/http/answer_capture.h"
#include "service/http/connection.h"
#include "service/http/http_request.h"

namespace zorvic {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileClose>;

// Answers named like web pages or text are opened in text mode; Linux writes both modes
// byte for byte.
const char* AnswerFileMode(std::string_view answerFile) {
    const bool text = answerFile.find(".htm") != std::string_view::npos ||
                      answerFile.find(".txt") != std::string_view::npos;
    return text ? "w" : "wb";
}

UniqueFile OpenForWriting(const std::string& name, const char* mode) {
    return UniqueFile(std::fopen(name.c_str(), mode));
}

bool CloseChecked(UniqueFile& file) {
    return std::fclose(file.release()) == 0;
}

}  // namespace

int SendRequest(std::string_view path, std::string_view credential, std::string_view data,
                std::string_view method, bool useTls) {
    const RequestParts parts{method, path, credential, data, mTargetHost, useTls};
    const std::optional<std::string> request = ComposeRequest(parts);
    if (!request) {
        return 0;
    }
    DebugPrint("%s\n", MaskedRequest(parts).c_str());
    return SendText(*request);
}

int ExchangeHTTP(std::string_view path, std::string_view answerFile, std::string_view credential,
                 std::string_view data, std::string_view method, bool useTls) {
    const std::string answerName(answerFile);
    UniqueFile header = OpenForWriting(answerName + ".had", "w");
    if (!header) {
        DebugPrint("didn't translasion header file.\n");
        return 0;
    }
    UniqueFile answer = OpenForWriting(answerName, AnswerFileMode(answerFile));
    if (!answer) {
        DebugPrint("didn't translasion file.\n");
        return 0;
    }
    if (SendRequest(path, credential, data, method, useTls) <= 0) {
        // The query may carry a password: it is shown masked, as in the request above.
        DebugPrint("didn't Request.(%s)", MaskedPath(path).c_str());
        return 0;
    }
    const bool received = ReceiveAnswer(answer.get(), header.get());
    const bool answerClosed = CloseChecked(answer);
    const bool headerClosed = CloseChecked(header);
    return received && answerClosed && headerClosed ? 1 : 0;
}

}  // namespace zorvic
