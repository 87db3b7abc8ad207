#include "service/http/http_client.h"

#include <optional>
#include <span>
#include <string>

#include "service/common/console.h"
#include "service/common/stop_request.h"
#include "service/http/connection.h"
#include "service/http/http_exchange.h"
#include "service/http/http_request.h"

namespace zorvic {

namespace {

bool gReachedNoServer = false;
bool gAbandonedForStop = false;

// Tears the connection down when the exchange ends, on every path.
struct ConnectionScope {
    ConnectionScope() { CloseConnection(); }
    ~ConnectionScope() { CloseConnection(); }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;
};

int RunExchange(std::string_view credential, std::string_view host, std::string_view path,
                std::string_view answerFile, std::string_view data, std::string_view method,
                bool useTls, const ShownTarget& shown,
                std::optional<std::span<const std::string>> ownHeaders) {
    gReachedNoServer = false;
    gAbandonedForStop = false;
    // Refused before anything is touched: no connection is made and no file is emptied.
    const std::string_view refusal =
        RequestRefusal(PartsOf(method, path, credential, data, host, useTls, ownHeaders));
    if (!refusal.empty()) {
        DebugPrint("Refused request: %s.\n", std::string(refusal).c_str());
        return 0;
    }
    ConnectionScope scope;
    mTargetHost = std::string(host);
    mTargetHostShown = std::string(shown.host);
    if (useTls && !SetUpTls()) {
        return 0;
    }
    DebugPrint("Start ConnectHost() pProxy=%s\n", "");
    if (ConnectHost() != 1) {
        // A lookup or connect that ended after a stop request (cut short, or timed out during
        // the grace) tells nothing of the server.
        gAbandonedForStop = IsStopRequested();
        gReachedNoServer = !gAbandonedForStop;
        return 0;
    }
    DebugPrint("Success ConnectHost() \n");
    const int result =
        ExchangeHTTP(path, answerFile, credential, data, method, useTls, shown.path, ownHeaders);
    gAbandonedForStop = result == 0 && IsStopRequested();
    DebugPrint("End GetHTTPText()\n");
    return result;
}

}  // namespace

bool ReachedNoServer() {
    return gReachedNoServer;
}

bool AbandonedForStop() {
    return gAbandonedForStop;
}

int GetHTTPText(std::string_view credential, std::string_view host, std::string_view path,
                std::string_view answerFile, std::string_view data, std::string_view method,
                bool useTls, const ShownTarget& shown) {
    try {
        return RunExchange(credential, host, path, answerFile, data, method, useTls, shown,
                           std::nullopt);
    } catch (...) {
        CloseConnection();
        return 0;
    }
}

int GetComposedHTTPText(std::string_view credential, std::string_view host, std::string_view path,
                        std::string_view answerFile, std::string_view data, std::string_view method,
                        bool useTls, const ShownTarget& shown,
                        std::span<const std::string> headers) {
    try {
        return RunExchange(credential, host, path, answerFile, data, method, useTls, shown,
                           headers);
    } catch (...) {
        CloseConnection();
        return 0;
    }
}

int GetHTTPText(std::string_view credential, std::string_view host, std::string_view path,
                std::string_view answerFile, std::string_view data, std::string_view method,
                bool useTls) {
    return GetHTTPText(credential, host, path, answerFile, data, method, useTls,
                       ShownTarget{host, path});
}

}  // namespace zorvic
