// How Tolva reads pkexec's end: its exit status and the text it leaves on standard error, as
// polkit's pkexec writes it, with the tolerance a later wording needs.
#include <gtest/gtest.h>

#include "configurator/domains_core/helper_protocol.h"

namespace tolva::helper {
namespace {

struct Case {
    const char* what;
    int exitCode;
    const char* errors;
    PkexecEnd expected;
};

constexpr Case kCases[] = {
    {"refused", 127,
     "Error executing command as another user: Not authorized\n\nThis incident has been "
     "reported.\n",
     PkexecEnd::NotAuthorized},
    {"dismissed", 126, "Error executing command as another user: Request dismissed\n",
     PkexecEnd::Dismissed},
    {"126 whatever it says", 126, "", PkexecEnd::Dismissed},
    {"no agent", 127, "Error executing command as another user: No authentication agent found.\n",
     PkexecEnd::NoAgent},
    {"polkit daemon missing", 127,
     "Error getting authority: Error initializing authority: Could not connect: No such file or "
     "directory\n",
     PkexecEnd::PolkitUnreachable},
    {"polkit does not answer the check", 127,
     "Error checking for authorization jp.tamsel.tolva.helper: GDBus.Error:org.freedesktop.DBus."
     "Error.ServiceUnknown: The name is not activatable\n",
     PkexecEnd::PolkitUnreachable},
    {"program not started", 127, "Cannot run program /opt/tamsel/tolva-helper: Permission denied\n",
     PkexecEnd::HelperNotRun},
    {"program not executed", 127, "Error executing /opt/tamsel/tolva-helper: No such file\n",
     PkexecEnd::HelperNotRun},
    {"other letter case and words", 127, "pkexec: NOT AUTHORIZED for this action",
     PkexecEnd::NotAuthorized},
    {"reason on a later line", 127, "pkexec 125\nRequest dismissed by the agent\n",
     PkexecEnd::Dismissed},
    {"unknown text", 127, "something else went wrong\n", PkexecEnd::Unknown},
    {"no text", 127, "", PkexecEnd::Unknown},
    {"the helper's own end, whatever it says", kRefusedInput, "Not authorized\n",
     PkexecEnd::HelperRan},
    {"done", kDone, "", PkexecEnd::HelperRan},
};

TEST(PkexecEndTest, EachEndIsToldByItsStatusAndText) {
    for (const Case& c : kCases) {
        EXPECT_EQ(ReadPkexecEnd(c.exitCode, c.errors), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tolva::helper
