// A stand-in for pkexec in tests of Tolva's side of the privileged helper, installed by the
// test as a set-user-ID root program named "pkexec" in a folder of its own. Like pkexec it runs
// the program it is given as root, with the caller's uid in PKEXEC_UID, a reduced environment
// and the caller's standard input; instead of asking polkit it reads its answer from the file
// "answer" beside it, and it appends each call to the file "calls" beside it: the number of
// items, then the caller's uid and each argument, every one of them followed by a zero byte.
// The answers, each ending as pkexec (polkit 122) ends, with its exit status and its text:
//   allow      run the program as root
//   deny       polkit refuses (127, "Not authorized")
//   dismiss    the user cancels the authentication dialog (126, "Request dismissed")
//   noagent    authentication needed, no agent registered (127)
//   nopolkit   the polkit daemon cannot be reached (127, "Error getting authority")
//   cannotrun  authorised, but the program cannot be started (127, "Cannot run program")
//   asuser     authorised, but the program runs as the caller: the helper itself fails
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

std::string OwnFolder() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return ".";
    }
    std::string program(buffer, static_cast<std::size_t>(length));
    return program.substr(0, program.find_last_of('/'));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = OwnFolder();
    const uid_t caller = ::getuid();
    {
        std::ofstream calls(folder + "/calls", std::ios::app | std::ios::binary);
        calls << argc << '\0' << caller << '\0';
        for (int i = 1; i < argc; ++i) {
            calls << argv[i] << '\0';
        }
    }
    std::ifstream answerFile(folder + "/answer");
    std::string answer;
    std::getline(answerFile, answer);
    if (answer == "dismiss") {
        std::fprintf(stderr, "Error executing command as another user: Request dismissed\n");
        return kDismissed;
    }
    if (answer == "noagent") {
        std::fprintf(stderr,
                     "Error executing command as another user: No authentication agent found.\n");
        return kNotAuthorized;
    }
    if (answer == "nopolkit") {
        std::fprintf(stderr,
                     "Error getting authority: Error initializing authority: Could not connect: "
                     "No such file or directory\n");
        return kNotAuthorized;
    }
    int first = 1;
    if (first < argc && std::string(argv[first]) == "--disable-internal-agent") {
        ++first;
    }
    if (answer == "cannotrun" && first < argc) {
        std::fprintf(stderr, "Cannot run program %s: Permission denied\n", argv[first]);
        return kNotAuthorized;
    }
    if (answer == "asuser" && first < argc) {
        if (::setuid(caller) == 0) {
            ::execv(argv[first], argv + first);
        }
        return kNotAuthorized;
    }
    if (answer != "allow" || first >= argc || argv[first][0] != '/') {
        std::fprintf(stderr,
                     "Error executing command as another user: Not authorized\n\n"
                     "This incident has been reported.\n");
        return kNotAuthorized;
    }
    const std::string uid = "PKEXEC_UID=" + std::to_string(caller);
    const char* registry = std::getenv("TAMSEL_REGISTRY");
    const std::string registryEntry = std::string("TAMSEL_REGISTRY=") + (registry ? registry : "");
    std::vector<char*> environment{const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                                   const_cast<char*>(uid.c_str())};
    if (registry != nullptr) {
        environment.push_back(const_cast<char*>(registryEntry.c_str()));
    }
    environment.push_back(nullptr);
    if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0) {
        std::fprintf(stderr, "Error executing command as another user: cannot become root\n");
        return kNotAuthorized;
    }
    ::execve(argv[first], argv + first, environment.data());
    std::fprintf(stderr, "Cannot run program %s\n", argv[first]);
    return kNotAuthorized;
}
