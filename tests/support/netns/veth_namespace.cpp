#include "tests/support/netns/veth_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/unique_fd.h"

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

std::unique_ptr<FarEnd> FarEnd::Make(std::string& why) {
    std::unique_ptr<FarEnd> far(new FarEnd);
    far->near_.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    // A new namespace made by a thread of its own, which alone moves into it; the descriptor
    // keeps the namespace once the thread has ended.
    std::thread maker([&far] {
        if (::unshare(CLONE_NEWNET) == 0) {
            far->far_.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        }
    });
    maker.join();
    if (!far->near_ || !far->far_) {
        why = "no far network namespace could be made";
        return nullptr;
    }
    const std::string path =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(far->far_.get());
    if (!RunQuietly("ip link set veth1 netns " + path) || !far->Run("ip link set lo up") ||
        !far->Run("ip link set veth1 up")) {
        why = "veth1 could not be moved to the far namespace";
        return nullptr;
    }
    return far;
}

bool FarEnd::Run(const std::string& command) const {
    const Inside inside(*this);
    return inside.entered() && RunQuietly(command);
}

FarEnd::Inside::Inside(const FarEnd& far) : far_(far) {
    entered_ = ::setns(far_.far_.get(), CLONE_NEWNET) == 0;
}

FarEnd::Inside::~Inside() {
    if (entered_) {
        ::setns(far_.near_.get(), CLONE_NEWNET);
    }
}

std::string KernelSourceIPv6(const std::string& destination) {
    constexpr std::uint16_t kAnyPort = 53;
    const tamsel::platform::UniqueFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(kAnyPort);
    sockaddr_in6 source{};
    socklen_t length = sizeof source;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (probe && ::inet_pton(AF_INET6, destination.c_str(), &target.sin6_addr) == 1 &&
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&source), &length) == 0) {
        ::inet_ntop(AF_INET6, &source.sin6_addr, text.data(), text.size());
    }
    return text.data();
}

}  // namespace tamsel::test
