#pragma once
// A network namespace of the test's own with a veth pair (veth0, veth1), both up, and loopback up:
// the layouts of public, private and IPv6 addresses a test needs are made in it with ip(8), and
// nothing of the machine's own network changes. The whole test process moves into it, before any
// thread starts (call it from SetUpTestSuite), so that the servers it starts and the programs it
// runs share it. Needs root.

#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace tamsel::test {

// Runs a shell command line, its output discarded; true when it succeeded.
bool RunQuietly(const std::string& command);

// Moves the process into a new network namespace with the veth pair; empty when done, else why
// not (for GTEST_SKIP). `setUp` commands run after the pair is made, before its links come up
// (e.g. sysctl settings of veth0 that must precede its addresses).
std::string EnterVethNamespace(const std::string& setUp = {});

// The far end of the pair in a network namespace of its own (the router of the line, or the
// networks behind it): veth1 moves there, up, with loopback up. A server whose socket is opened
// while an Inside lives listens there, and is reached from the test's namespace only through
// veth0 and its routes, so that the kernel chooses a source address for it as it would for a
// host on the Internet. Call from the thread that entered the veth namespace, after it did.
class FarEnd {
  public:
    // Nothing (and `why` says why) when it could not be made.
    static std::unique_ptr<FarEnd> Make(std::string& why);

    // Runs a shell command line in the far namespace, its output discarded; true when it
    // succeeded.
    bool Run(const std::string& command) const;

    // While it lives, the calling thread is in the far namespace.
    class Inside {
      public:
        explicit Inside(const FarEnd& far);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool entered() const { return entered_; }

      private:
        const FarEnd& far_;
        bool entered_ = false;
    };

  private:
    FarEnd() = default;
    platform::UniqueFd far_;   // the far namespace
    platform::UniqueFd near_;  // the test's own, to come back to
};

// The source address the kernel would choose towards the IPv6 `destination` (a UDP socket
// connected to it; nothing is sent); empty when there is no route.
std::string KernelSourceIPv6(const std::string& destination);

}  // namespace tamsel::test
