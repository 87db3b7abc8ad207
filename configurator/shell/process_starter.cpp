#include "configurator/shell/process_starter.h"

#include <QProcess>

namespace tolva {

namespace {

ProcessStarter& StarterOverride() {
    static ProcessStarter starter;
    return starter;
}

}  // namespace

bool StartProcess(const ProcessLaunch& launch) {
    if (const ProcessStarter& starter = StarterOverride()) {
        return starter(launch);
    }
    return QProcess::startDetached(launch.program, launch.arguments, launch.workingDirectory);
}

void SetProcessStarterForTest(ProcessStarter starter) {
    StarterOverride() = std::move(starter);
}

}  // namespace tolva
