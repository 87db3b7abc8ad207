#include "service/host/address_query.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "service/common/console.h"
#include "service/engine/global_address.h"
#include "service/host/settings.h"

namespace zorvic {

namespace {

constexpr const char* kAnswerName = "/status.html";
constexpr const char* kHeaderSuffix = ".had";

// A folder of this process's own for the answer files, so that the query needs no right to the
// base folder and never meets the service's answer files; removed with them on destruction.
class PrivateAnswerFolder {
  public:
    PrivateAnswerFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/zorvic-query-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
        }
    }
    ~PrivateAnswerFolder() {
        if (!folder_.empty()) {
            ::unlink(AnswerFile().c_str());
            ::unlink((AnswerFile() + kHeaderSuffix).c_str());
            ::rmdir(folder_.c_str());
        }
    }
    PrivateAnswerFolder(const PrivateAnswerFolder&) = delete;
    PrivateAnswerFolder& operator=(const PrivateAnswerFolder&) = delete;

    bool Made() const { return !folder_.empty(); }
    std::string AnswerFile() const { return folder_ + kAnswerName; }

  private:
    std::string folder_;
};

}  // namespace

int RunAddressQuery() {
    ReadSettings();
    PrivateAnswerFolder answers;
    if (!answers.Made()) {
        ConsolePrint("No folder for the answers could be made.\nNo address was found.\n");
        return kQueryNotFound;
    }
    Detection detection = DetectGlobalIP(
        answers.AnswerFile(), [](const std::string& line) { ConsolePrint("%s\n", line.c_str()); });
    if (!detection.shared.empty()) {
        ConsolePrint(
            "Shared address: this machine's IPv4 route leaves from %s, in 100.64.0.0/10: the ISP "
            "shares its public IPv4 address among its customers (CGNAT), and nothing outside can "
            "reach this machine at that address. IPv6, or a fixed-address option of the ISP, "
            "makes it reachable.\n",
            detection.shared.c_str());
    }
    if (detection.address.empty()) {
        ConsolePrint("No address was found.\n");
        return kQueryNotFound;
    }
    ConsolePrint("%s\n", detection.address.c_str());
    return kQueryFound;
}

}  // namespace zorvic
