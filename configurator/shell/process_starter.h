#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tolva {

// A program to start: the program and its arguments are handed to the system as they are,
// one argument each, with no shell to interpret them.
struct ProcessLaunch {
    QString program;
    QStringList arguments;
    QString workingDirectory;  // empty: Tolva's own working directory
    // When set, the program's end is watched: a program that ends with a nonzero exit code, or
    // is killed, is reported here (from the event loop) with that code (-1 when killed). Left
    // empty, the program is started detached and never watched.
    std::function<void(int exitCode)> onFailure;
};

// Starts the program without waiting for it: detached, or, when the launch asks for it, as a
// watched child whose input is empty and whose output is discarded. False when it could not be
// started (for example, no such program on the search path).
bool StartProcess(const ProcessLaunch& launch);

// Lets tests see what would be started instead of starting it: once set, StartProcess hands
// each launch to the hook and gives its answer. An empty hook restores the real start.
using ProcessStarter = std::function<bool(const ProcessLaunch& launch)>;
void SetProcessStarterForTest(ProcessStarter starter);

}  // namespace tolva
