#pragma once
// Named pipes, provided by Unix stream sockets.
//
// The pipe "\\.\pipe\NAME" is the socket file kPipeSocketFolder/<word>.sock, where <word> is the
// last word of NAME in lower case ("TAMSEL ZORVIC": /run/tamsel/zorvic.sock). Its folder must be
// the server's own and writable by nobody else, so that no other user can put a socket, a link
// or a lock of their own in its place; a lock file beside the socket keeps a second server away
// (ERROR_PIPE_BUSY). The server also serves the abstract socket "NAME" (ss shows "@NAME") that
// older clients connect to, wherever it is free: any local user could bind an abstract name
// first, so that name never decides whether a server starts.
//
// Any local program may connect to either socket; the pipe's security decides whose connection
// counts: the peer's credentials, taken by the kernel at connect time, must be root's, the
// server's own user's, or carry the client group. No data is exchanged: the server only learns
// that a client connected.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
inline constexpr DWORD PIPE_WAIT = 0x00000000;

// The folder of the pipes' socket files: only root may write in /run.
inline constexpr const char* kPipeSocketFolder = "/run/tamsel";
// The longest socket address (sun_path without the zero byte that ends a path or begins an
// abstract name).
inline constexpr std::size_t kMaxPipeSocketName = 107;

// The socket file of a pipe name. $TAMSEL_PIPE_SOCKET, when set and not empty, replaces it, so
// that tests and demos can run beside an installed service.
std::string PipeSocketPath(std::string_view pipeName);

// The abstract socket name of a pipe name: the part after "\\.\pipe\" (or the whole name when it
// lacks that prefix); with $TAMSEL_PIPE_SOCKET set, that value, so that a relocated pipe never
// meets the installed service's name.
std::string PipeAbstractName(std::string_view pipeName);

// Who may trigger the server: root, the server's own user, and processes that carry this group
// (as their group or one of their supplementary groups). An empty name, or a group the system
// does not know, admits only the first two.
struct PipeSecurity {
    std::string_view clientGroup;
};

// The server's end: the lock, the socket file, the abstract socket while it is held, and the one
// descriptor that becomes ready when a client waits at either socket. Closing it removes the
// socket file.
class NamedPipe {
  public:
    NamedPipe() = default;
    NamedPipe(NamedPipe&&) noexcept = default;
    NamedPipe& operator=(NamedPipe&& other) noexcept;
    ~NamedPipe();

    explicit operator bool() const { return poller_.valid(); }
    // The descriptor to wait for (readable when a client waits).
    int get() const { return poller_.get(); }
    const std::string& SocketPath() const { return path_; }
    const std::string& AbstractName() const { return abstractName_; }
    bool HoldsAbstractName() const { return abstract_.valid(); }
    // Binds the abstract name when it is not held yet and has become free; true when it is held.
    bool TakeAbstractName();
    // Accepts and drops the next waiting client of either socket; true when it was one the
    // pipe's security admits. Clients it does not admit are dropped on the way, a bounded number
    // of them per call. False when no admitted client waits.
    bool DropClient() const;

  private:
    friend NamedPipe CreateNamedPipe(std::string_view, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                     const PipeSecurity&);
    bool Admits(int client) const;
    // Removes the socket file when this server made it (it holds the lock).
    void RemoveSocketFile();

    UniqueFd lock_;
    UniqueFd file_;
    UniqueFd abstract_;
    UniqueFd poller_;
    std::string path_;
    std::string abstractName_;
    gid_t clientGroup_ = 0;
    bool clientGroupKnown_ = false;
};

// Creates the listening ends (non-blocking, close-on-exec). The mode, instance, buffer and
// time-out arguments are accepted for the callers' sake; one listening socket serves any number
// of clients in turn. The socket file's folder is made (mode 0755) when missing and is never
// followed through a link. An invalid pipe and the last error set on failure: another server
// holds the pipe, ERROR_PIPE_BUSY; the folder is not the caller's alone, ERROR_ACCESS_DENIED; a
// name too long, ERROR_FILENAME_EXCED_RANGE.
NamedPipe CreateNamedPipe(std::string_view pipeName, DWORD openMode, DWORD pipeMode,
                          DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                          DWORD defaultTimeOut, const PipeSecurity& security);

// Starts listening for a client. The sockets always listen, so this reports FALSE with
// ERROR_IO_PENDING: wait for the pipe's descriptor to become ready.
BOOL ConnectNamedPipe(const NamedPipe& pipe);

// Drops the next waiting client, if any: accepts it and closes it at once without reading, so a
// client that sends data or never closes cannot hold the server. TRUE when a client the pipe's
// security admits was dropped.
BOOL DisconnectNamedPipe(const NamedPipe& pipe);

// Client side: connects to the pipe's socket file; invalid handle and the last error set on
// failure.
HANDLE ConnectToNamedPipe(std::string_view pipeName);

}  // namespace tamsel::platform
