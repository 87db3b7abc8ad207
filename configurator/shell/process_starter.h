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
};

// Starts the program detached: Tolva neither waits for it nor watches it. False when it could
// not be started.
bool StartProcess(const ProcessLaunch& launch);

// Lets tests see what would be started instead of starting it: once set, StartProcess hands
// each launch to the hook and gives its answer. An empty hook restores the real start.
using ProcessStarter = std::function<bool(const ProcessLaunch& launch)>;
void SetProcessStarterForTest(ProcessStarter starter);

}  // namespace tolva
