// tolva-helper: the writes of Tolva that need root, run through pkexec for a desktop user.
// It saves the domain table of its own folder and writes the settings key, checking what it is
// given as the service and Tolva would read it back; it writes nothing else. The command line
// and exit codes are described in configurator/domains_core/helper_protocol.h.
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/domains_core/helper_protocol.h"
#include "configurator/domains_core/table_check.h"
#include "configurator/helper/safe_folder.h"
#include "configurator/helper/settings_write.h"
#include "configurator/helper/table_save.h"

namespace {

namespace helper = tolva::helper;

// Reads the whole standard input, up to one byte more than the largest table, so that a larger
// one is seen as too large rather than cut.
bool ReadInput(std::string& content) {
    constexpr std::size_t kLimit = static_cast<std::size_t>(tolva::kTableBytes) + 1;
    char buffer[65536];
    while (content.size() < kLimit) {
        const std::size_t wanted = std::min(sizeof buffer, kLimit - content.size());
        const std::size_t got = std::fread(buffer, 1, wanted, stdin);
        content.append(buffer, got);
        if (got < wanted) {
            return !std::ferror(stdin);
        }
    }
    return true;
}

int WriteTable(std::string& why) {
    const std::string folder = helper::OwnFolder();
    tamsel::platform::UniqueFd fd = helper::OpenRootsFolder(folder, why);
    if (!fd) {
        why = "install folder " + why;
        return helper::kUnsafeFolder;
    }
    std::string content;
    if (!ReadInput(content)) {
        why = "standard input could not be read";
        return helper::kWriteFailed;
    }
    return helper::SaveTable(fd.get(), folder, content, why);
}

int Run(const std::vector<std::string_view>& arguments, std::string& why) {
    if (::geteuid() != 0) {
        why = "not run as root (run it through pkexec)";
        return helper::kNotRoot;
    }
    if (arguments.size() == 1 && arguments[0] == helper::kWriteTable) {
        return WriteTable(why);
    }
    if (!arguments.empty() && arguments[0] == helper::kWriteSettings) {
        return helper::WriteSettings(std::span(arguments).subspan(1), why);
    }
    why =
        "usage: tolva-helper write-table < ddns.tbl | "
        "tolva-helper write-settings NAME VALUE [NAME VALUE ...]";
    return helper::kUsage;
}

// pkexec hands on the caller's resource limits, signal dispositions and timers, and the caller's
// terminal can signal the helper. None of that may end a save halfway: the limits that would
// kill a write are lifted and the signals a caller can cause are ignored, so that a write ends
// only as the helper decides.
void DetachFromCaller() {
    ::alarm(0);
    const struct rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
    for (const int limit : {RLIMIT_FSIZE, RLIMIT_CPU}) {
        ::setrlimit(limit, &unlimited);
    }
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU,
                             SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF}) {
        ::signal(signal, SIG_IGN);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Leaves a line in the system log: who (the user pkexec ran the helper for) changed what.
void Record(const std::vector<std::string_view>& arguments, int code) {
    const char* caller = std::getenv("PKEXEC_UID");
    ::openlog(helper::kProgramName, LOG_PID, LOG_AUTHPRIV);
    ::syslog(code == helper::kDone ? LOG_NOTICE : LOG_WARNING, "%s for uid %s: exit %d",
             arguments.empty() ? "(nothing)" : std::string(arguments[0]).c_str(),
             caller != nullptr ? caller : "(not through pkexec)", code);
    ::closelog();
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() == 0) {
        DetachFromCaller();
    }
    // Keys made here must be readable by everyone, whatever umask the caller left.
    ::umask(022);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    std::string why;
    int code = helper::kWriteFailed;
    try {
        code = Run(arguments, why);
    } catch (const std::exception& failure) {
        why = failure.what();
    }
    if (code != helper::kDone) {
        std::fprintf(stderr, "%s: %s\n", helper::kProgramName, why.c_str());
    }
    if (::geteuid() == 0) {
        Record(arguments, code);
    }
    return code;
}
