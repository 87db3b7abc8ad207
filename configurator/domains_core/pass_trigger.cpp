#include "configurator/domains_core/pass_trigger.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "configurator/domains_core/table_access.h"
#include "platform/named_pipe.h"

namespace tolva {

namespace tp = tamsel::platform;

namespace {

// The service's pipe name; its socket file is named after its last word.
constexpr char kTriggerPipe[] = "\\\\.\\pipe\\TAMSEL ZORVIC";

// Whether this process carries the group now (its own or a supplementary group): the
// credentials the kernel hands the service at connect time.
bool CarriesTableGroup() {
    const auto group = TableGroupId();
    if (!group) {
        return false;
    }
    if (::getegid() == *group) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    return count > 0 && ::getgroups(count, groups.data()) == count &&
           std::find(groups.begin(), groups.end(), *group) != groups.end();
}

// The user the listening service runs as, taken by the kernel when it began to listen.
bool ServerIsThisUser(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::geteuid();
}

}  // namespace

QString TriggerSocketPath() {
    return QFile::decodeName(QByteArray::fromStdString(tp::PipeSocketPath(kTriggerPipe)));
}

TriggerResult AskServiceForPass() {
    TriggerResult result;
    result.socketPath = TriggerSocketPath();
    errno = 0;
    const tp::HANDLE client = tp::ConnectToNamedPipe(kTriggerPipe);
    if (!client) {
        result.error = errno;
        switch (result.error) {
            case ENOENT:
            case ECONNREFUSED:
            case ENOTDIR:
                result.outcome = TriggerOutcome::kNotServed;
                break;
            case EACCES:
            case EPERM:
                result.outcome = TriggerOutcome::kNoAccess;
                break;
            default:
                result.outcome = TriggerOutcome::kFailed;
                break;
        }
        return result;
    }
    if (::geteuid() == 0 || CarriesTableGroup() || ServerIsThisUser(client.get())) {
        result.outcome = TriggerOutcome::kAsked;
    } else {
        result.outcome =
            InTableGroup() ? TriggerOutcome::kNeedsNewLogin : TriggerOutcome::kNotAdmitted;
    }
    return result;
}

}  // namespace tolva
