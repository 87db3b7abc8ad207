#pragma once
// A network namespace of the test's own with a veth pair (veth0, veth1), both up, and loopback up:
// the layouts of public, private and IPv6 addresses a test needs are made in it with ip(8), and
// nothing of the machine's own network changes. The whole test process moves into it, before any
// thread starts (call it from SetUpTestSuite), so that the servers it starts and the programs it
// runs share it. Needs root.

#include <string>

namespace tamsel::test {

// Runs a shell command line, its output discarded; true when it succeeded.
bool RunQuietly(const std::string& command);

// Moves the process into a new network namespace with the veth pair; empty when done, else why
// not (for GTEST_SKIP). `setUp` commands run after the pair is made, before its links come up
// (e.g. sysctl settings of veth0 that must precede its addresses).
std::string EnterVethNamespace(const std::string& setUp = {});

}  // namespace tamsel::test
