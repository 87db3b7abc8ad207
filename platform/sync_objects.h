#pragma once
// Event objects and waits: an event is an eventfd, signalled while its counter is nonzero, and a
// wait is poll on the handles' descriptors (an event, or a listening socket that is ready when a
// client waits to be accepted).

#include <cstddef>

#include "platform/unique_fd.h"
#include "platform/win_types.h"

namespace tamsel::platform {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A manual-reset event (stays signalled until ResetEvent), optionally signalled at once. An
// invalid handle and the last error set on failure.
HANDLE CreateEvent(BOOL manualReset, BOOL initialState);

// Signal / clear an event. Take the descriptor so that another thread may signal an event it
// does not own. FALSE (last error set) on failure.
BOOL SetEvent(int event);
BOOL ResetEvent(int event);

// Waits until one of the descriptors is ready or `milliseconds` pass (INFINITE: no limit).
// Returns WAIT_OBJECT_0 + the lowest index that is ready (so an earlier handle wins when several
// are), WAIT_TIMEOUT, or WAIT_FAILED with the last error set. Waits longer than one poll call
// takes are split. Only the "any" form exists (waitAll must be FALSE).
DWORD WaitForMultipleObjects(DWORD count, const int* handles, BOOL waitAll, DWORD milliseconds);

// Pause the calling thread.
void Sleep(DWORD milliseconds);

}  // namespace tamsel::platform
