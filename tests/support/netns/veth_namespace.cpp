#include "tests/support/netns/veth_namespace.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace tamsel::test {

bool RunQuietly(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

std::string EnterVethNamespace(const std::string& setUp) {
    if (::geteuid() != 0) {
        return "needs root to make a network namespace";
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        return "no network namespace could be made";
    }
    if (!RunQuietly("ip link set lo up") ||
        !RunQuietly("ip link add veth0 type veth peer name veth1") ||
        (!setUp.empty() && !RunQuietly(setUp)) || !RunQuietly("ip link set veth0 up") ||
        !RunQuietly("ip link set veth1 up")) {
        return "the veth pair could not be made";
    }
    return {};
}

}  // namespace tamsel::test
