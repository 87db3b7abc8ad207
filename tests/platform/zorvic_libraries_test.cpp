// What the real zorvic binary brings into its address space: of compression and crypto
// libraries only OpenSSL's, at load time and while it runs as a service; libsystemd only when a
// service command talks to systemd, and where it cannot be loaded those commands say that the
// service controller cannot be reached.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process/zorvic_process.h"
#include "tests/support/temp_folder/temp_folder.h"

namespace {

using tamsel::test::TempFolder;
using tamsel::test::ZorvicOptions;
using tamsel::test::ZorvicProcess;
using tamsel::test::ZorvicSandbox;

// Everything zorvic may load: the C and C++ run-time and OpenSSL (and, in a sanitizer build, the
// sanitizers' run-time).
const std::set<std::string> kAllowedLibraries = {
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6",      "libm.so.6",    "libstdc++.so.6",
    "libgcc_s.so.1",   "libssl.so.3",          "libcrypto.so.3", "libasan.so.8", "libubsan.so.1",
};
// libsystemd and the compression and crypto libraries it brings.
const char* const kForeignLibraries[] = {"libsystemd", "liblzma", "libzstd",     "liblz4",
                                         "libgcrypt",  "libcap",  "libgpg-error"};

const std::string kUnreachable =
    "The service process could not connect to the service controller. (0x427)\n";

struct PipeCloser {
    void operator()(FILE* file) const { ::pclose(file); }
};

// The libraries `ldd` lists for a program, by the name the program asks for.
std::vector<std::string> LddNames(const std::string& program) {
    std::unique_ptr<FILE, PipeCloser> ldd(::popen(("ldd '" + program + "'").c_str(), "r"));
    std::vector<std::string> names;
    char line[1024];
    while (ldd && std::fgets(line, sizeof line, ldd.get()) != nullptr) {
        char name[1024];
        if (std::sscanf(line, " %1023s", name) == 1) {
            names.emplace_back(std::string(name).substr(std::string(name).rfind('/') + 1));
        }
    }
    return names;
}

// The text of /proc/<pid>/maps.
std::string Maps(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ZorvicLibrariesTest, LinksNoCompressionOrCryptoLibraryButOpenSsls) {
    const std::vector<std::string> names = LddNames(tamsel::test::ZorvicBinary());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_TRUE(kAllowedLibraries.contains(name)) << name;
    }
}

TEST(ZorvicLibrariesTest, TheServiceNeverMapsLibsystemd) {
    ZorvicSandbox sandbox;
    sandbox.UseClosedLoopbackEchoSite();
    ZorvicOptions underSystemd;
    underSystemd.notifySocket = true;
    ZorvicProcess zorvic(sandbox, {}, underSystemd);
    std::optional<std::string> report;
    while ((report = sandbox.Notify().Receive()) && !report->starts_with("READY=1")) {
    }
    ASSERT_TRUE(report) << "no READY=1";
    ASSERT_TRUE(sandbox.Trigger());  // a pass (its DNS cache flush runs a program of its own)
    const std::string maps = Maps(zorvic.pid());
    ASSERT_NE(maps.find("libc.so.6"), std::string::npos);
    for (const char* library : kForeignLibraries) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    }
}

// Runs zorvic with `option` in a mount namespace of its own where systemd looks like the running
// init system (its runtime folder exists) and libsystemd cannot be loaded (an empty file over
// it); returns its output, or nothing when such a namespace cannot be made here.
std::optional<std::string> RunWithoutLibsystemd(const ZorvicSandbox& sandbox,
                                                const std::string& unitFolder,
                                                const std::string& option) {
    Dl_info info{};
    char library[PATH_MAX];
    if (::dladdr(reinterpret_cast<void*>(&sd_booted), &info) == 0 ||
        ::realpath(info.dli_fname, library) == nullptr) {
        return std::nullopt;
    }
    const std::string binary = tamsel::test::ZorvicBinary();
    std::vector<std::string> env = sandbox.Environment(false);
    env.push_back("TAMSEL_SYSTEMD_UNIT_DIR=" + unitFolder);
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = binary;
    std::string argument = option;
    char* argv[] = {program.data(), argument.data(), nullptr};
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    constexpr int kNoNamespace = 77;
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
            ::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/system", 0755) != 0 ||
            ::mount("/dev/null", library, nullptr, MS_BIND, nullptr) != 0 ||
            ::chdir(sandbox.base().c_str()) != 0) {
            ::_exit(kNoNamespace);
        }
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        ::execve(binary.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(output[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kNoNamespace) {
        return std::nullopt;
    }
    return text;
}

TEST(ZorvicLibrariesTest, WithoutLibsystemdInstallAndRemoveCannotReachTheServiceController) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    ZorvicSandbox sandbox;
    TempFolder units;
    auto install = RunWithoutLibsystemd(sandbox, units.path(), "-install");
    if (!install) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    EXPECT_EQ(*install, "CreateService failed - " + kUnreachable);
    EXPECT_FALSE(units.Exists("ZORVIC.service"));
    EXPECT_FALSE(sandbox.Exists("registry/SYSTEM/CurrentControlSet/Services/ZORVIC"));

    units.Write("ZORVIC.service", "[Service]\n");
    sandbox.SetImagePath("\"/opt/tamsel/zorvic\"");
    EXPECT_EQ(RunWithoutLibsystemd(sandbox, units.path(), "-remove"),
              "DeleteService failed - " + kUnreachable);
    EXPECT_EQ(units.Read("ZORVIC.service"), "[Service]\n");
    EXPECT_TRUE(sandbox.Exists("registry/SYSTEM/CurrentControlSet/Services/ZORVIC/ImagePath"));
}

}  // namespace
