#pragma once
// Named pipes, provided by Unix stream sockets in Linux's abstract namespace.
//
// The pipe "\\.\pipe\NAME" is the abstract socket "NAME" (shown by ss as "@NAME"). Any local
// user may connect; it vanishes with the process; only one process can hold a name, so a second
// CreateNamedPipe fails (ERROR_PIPE_BUSY). No data is exchanged: the server only learns that a
// client connected.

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

// The longest abstract socket name (sun_path without its leading zero byte).
inline constexpr std::size_t kMaxPipeSocketName = 107;

// The abstract socket name for a pipe name: the part after "\\.\pipe\" (or the whole name when
// it lacks that prefix). $TAMSEL_PIPE_SOCKET, when set and not empty, replaces it, so that tests
// and demos can run beside an installed service.
std::string PipeSocketName(std::string_view pipeName);

// Creates the listening end (non-blocking, close-on-exec). The mode, instance, buffer and time-out
// arguments are accepted for the callers' sake; one listening socket serves any number of
// clients in turn. Invalid handle and the last error set on failure (a name in use:
// ERROR_PIPE_BUSY; a name too long: ERROR_FILENAME_EXCED_RANGE).
HANDLE CreateNamedPipe(std::string_view pipeName, DWORD openMode, DWORD pipeMode,
                       DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                       DWORD defaultTimeOut);

// Starts listening for a client. The socket always listens, so this reports FALSE with
// ERROR_IO_PENDING: wait for the pipe's handle to become ready.
BOOL ConnectNamedPipe(const HANDLE& pipe);

// Drops the next waiting client, if any: accepts it and closes it at once without reading, so a
// client that sends data or never closes cannot hold the server. TRUE when a client was dropped.
BOOL DisconnectNamedPipe(const HANDLE& pipe);

// Client side: connects to the pipe's socket; invalid handle and the last error set on failure.
HANDLE ConnectToNamedPipe(std::string_view pipeName);

}  // namespace tamsel::platform
