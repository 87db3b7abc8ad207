#pragma once

#include <QString>

namespace tolva {

// The service's trigger: a connection to its socket (/run/tamsel/zorvic.sock, or
// $TAMSEL_PIPE_SOCKET) asks it for a pass. The service counts the connection of root, of its own
// user and of a process that carries the group kTableGroupName; anyone else's is dropped
// without a pass, and the connecting program cannot see the difference. So Tolva judges the
// same rule on its side and tells the user when the request did not count.
enum class TriggerOutcome {
    kAsked,          // connected, and the service counts this user's connection
    kNotServed,      // no socket, or nobody listens there: the service does not run
    kNoAccess,       // the socket or its folder may not be reached by this user
    kNotAdmitted,    // connected, but the service drops this user's connections
    kNeedsNewLogin,  // as kNotAdmitted, for a member whose session predates joining the group
    kFailed,         // any other failure to connect
};

struct TriggerResult {
    TriggerOutcome outcome = TriggerOutcome::kFailed;
    QString socketPath;  // where the trigger was looked for
    int error = 0;       // the errno of a failed connection
};

// The trigger socket's path, as the service makes it.
QString TriggerSocketPath();

// Connects to the trigger once and closes the connection again.
TriggerResult AskServiceForPass();

}  // namespace tolva
