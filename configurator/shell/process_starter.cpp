#include "configurator/shell/process_starter.h"

#include <QCoreApplication>
#include <QProcess>

namespace tolva {

namespace {

ProcessStarter& StarterOverride() {
    static ProcessStarter starter;
    return starter;
}

// Starts the program as a child that reports its end. The child lives as long as the
// application at most; its output goes nowhere, so nothing it leaves running can block on it.
bool StartWatched(const ProcessLaunch& launch) {
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(launch.program);
    process->setArguments(launch.arguments);
    process->setWorkingDirectory(launch.workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, onFailure = launch.onFailure](int code, QProcess::ExitStatus how) {
                         process->deleteLater();
                         if (how == QProcess::CrashExit) {
                             onFailure(-1);
                         } else if (code != 0) {
                             onFailure(code);
                         }
                     });
    process->start();
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    return true;
}

}  // namespace

bool StartProcess(const ProcessLaunch& launch) {
    if (const ProcessStarter& starter = StarterOverride()) {
        return starter(launch);
    }
    if (launch.onFailure) {
        return StartWatched(launch);
    }
    return QProcess::startDetached(launch.program, launch.arguments, launch.workingDirectory);
}

void SetProcessStarterForTest(ProcessStarter starter) {
    StarterOverride() = std::move(starter);
}

}  // namespace tolva
