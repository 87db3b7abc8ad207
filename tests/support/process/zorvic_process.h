#pragma once
// Runs the real zorvic binary in a sandbox: a temporary base folder with its own registry, a
// syslog socket and a notification socket the test reads, and a trigger socket name of its own
// (so tests and an installed service never meet).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::test {

using std::chrono::milliseconds;

// Every wait in these helpers ends at its deadline; this one suits most steps.
inline constexpr milliseconds kDefaultDeadline{5000};

// A datagram socket bound to a file path, read with a deadline.
class DatagramListener {
  public:
    explicit DatagramListener(std::string path);
    ~DatagramListener();
    DatagramListener(const DatagramListener&) = delete;
    DatagramListener& operator=(const DatagramListener&) = delete;

    const std::string& path() const { return path_; }
    // The next datagram, or nullopt when none came before the deadline.
    std::optional<std::string> Receive(milliseconds deadline = kDefaultDeadline);

  private:
    std::string path_;
    int fd_ = -1;
};

// A temporary base folder (removed with its contents on destruction) with a registry folder,
// a syslog socket, a notification socket and an echo-site list that names only a closed loopback
// port.
class ZorvicSandbox {
  public:
    ZorvicSandbox();
    ~ZorvicSandbox();
    ZorvicSandbox(const ZorvicSandbox&) = delete;
    ZorvicSandbox& operator=(const ZorvicSandbox&) = delete;

    // The base folder, without a trailing "/"; zorvic runs with it as working directory.
    const std::string& base() const { return base_; }
    std::string RegistryFolder() const { return base_ + "/registry"; }
    // The administrator's profile folder zorvic reads in this sandbox (via
    // TAMSEL_ADMIN_PROFILES); missing until a test makes it.
    std::string AdminProfileFolder() const { return base_ + "/etc-tbl"; }

    // Registry values as files in the store's layout; key paths use "\" between parts.
    void SetDword(std::string_view key, std::string_view name, std::uint32_t value);
    void SetString(std::string_view key, std::string_view name, std::string_view text);
    void SetRawValue(std::string_view key, std::string_view name, std::string_view content);
    // The service's ImagePath ("SYSTEM\CurrentControlSet\Services\ZORVIC").
    void SetImagePath(std::string_view text);
    // A setting under "SOFTWARE\TAMSEL\TOLVA".
    void SetSetting(std::string_view name, std::uint32_t value);
    // Points address detection at the user's echo site, a closed loopback port, so that a pass
    // fails at once and sends nothing beyond this machine.
    void UseClosedLoopbackEchoSite();
    // Removes the base folder's echo-site list, so that zorvic asks its built-in list: only for a
    // test build whose built-in list names loopback sites, or in a network namespace of the
    // test's own.
    void RemoveEchoSiteList();

    DatagramListener& Syslog() { return syslog_; }
    DatagramListener& Notify() { return notify_; }

    // The trigger's socket file in this sandbox (via TAMSEL_PIPE_SOCKET); zorvic also serves
    // the same text as a name in the abstract namespace where it is free.
    const std::string& TriggerName() const { return trigger_; }
    enum class TriggerSocket { kFile, kAbstractName };
    // Connects to the trigger and waits until zorvic drops the connection; false when no
    // connection could be made or it was not dropped before the deadline. `payload` is sent
    // first when not empty.
    bool Trigger(std::string_view payload = {}, milliseconds deadline = kDefaultDeadline);
    // Connects and returns the open socket (the caller closes it), or -1. A connect waits at most
    // `backlogWait` for room in the listener's backlog; zero makes it fail at once when full.
    int ConnectTrigger(milliseconds backlogWait = kDefaultDeadline,
                       TriggerSocket which = TriggerSocket::kFile);

    // The contents of a file under the base folder; nullopt when it cannot be read.
    std::optional<std::string> ReadFile(std::string_view relative) const;
    bool Exists(std::string_view relative) const;

    // The environment zorvic runs with: the caller's, without any NOTIFY_SOCKET or TAMSEL_*
    // variable, plus TAMSEL_REGISTRY, TAMSEL_SYSLOG_SOCKET, TAMSEL_PIPE_SOCKET and
    // TAMSEL_ADMIN_PROFILES of the sandbox.
    std::vector<std::string> Environment(bool withNotifySocket) const;

  private:
    std::string base_;
    std::string trigger_;
    DatagramListener syslog_;
    DatagramListener notify_;
};

// The path of the zorvic binary under test.
std::string ZorvicBinary();

// How ZorvicProcess starts zorvic.
struct ZorvicOptions {
    bool notifySocket = false;     // set NOTIFY_SOCKET (run as systemd would)
    std::vector<std::string> env;  // extra NAME=VALUE entries
    std::string workingDirectory;  // default: the sandbox's base folder
    bool discardOutput = false;    // standard output and error to /dev/null (long runs)
};

// One run of zorvic. The destructor kills it (SIGKILL) when it still runs.
class ZorvicProcess {
  public:
    // Starts zorvic with `args` after the program name.
    ZorvicProcess(const ZorvicSandbox& sandbox, std::vector<std::string> args,
                  ZorvicOptions options = {});
    ~ZorvicProcess();
    ZorvicProcess(const ZorvicProcess&) = delete;
    ZorvicProcess& operator=(const ZorvicProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Reads standard output until it contains `text`; false at the deadline or at its end.
    bool WaitForOutput(std::string_view text, milliseconds deadline = kDefaultDeadline);
    // Reads standard output until it holds `text` at least `count` times.
    bool WaitForCount(std::string_view text, std::size_t count,
                      milliseconds deadline = kDefaultDeadline);
    // Reads standard output until it holds at least `count` line feeds.
    bool WaitForLines(std::size_t count, milliseconds deadline = kDefaultDeadline);
    // Everything read from standard output (and standard error) so far.
    const std::string& Output() const { return output_; }

    void Signal(int signal);

    // Waits for the end; returns the exit status, or 128 + the signal that ended it; nullopt at
    // the deadline. Standard output is read to its end.
    std::optional<int> WaitExit(milliseconds deadline = kDefaultDeadline);

  private:
    bool ReadAvailable(int timeoutMs);

    pid_t pid_ = -1;
    int stdout_ = -1;
    bool eof_ = false;
    std::optional<int> status_;
    std::string output_;
};

// Runs zorvic to its end and returns its exit status and output (nullopt status at the deadline).
struct RunResult {
    std::optional<int> status;
    std::string output;
};
RunResult RunZorvic(const ZorvicSandbox& sandbox, std::vector<std::string> args,
                    milliseconds deadline = kDefaultDeadline);

}  // namespace tamsel::test
