#include "service/host/entry.h"

#include <strings.h>

#include "platform/event_log.h"
#include "platform/service_dispatcher.h"
#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/host/address_query.h"
#include "service/host/debug_console.h"
#include "service/host/event_report.h"
#include "service/host/exit_status.h"
#include "service/host/service_install.h"
#include "service/host/service_runtime.h"

namespace zorvic {

namespace tp = tamsel::platform;

namespace {

constexpr const char* kNoticeText =
    "Keeps this machine's host names up to date at dynamic-DNS providers.\n\n";

void RunServicePath() {
    PrintUsage();
    const tp::SERVICE_TABLE_ENTRY table[] = {
        {kServiceName, [](tp::DWORD argc, char** argv) { ServiceMain(argc, argv); }},
        {nullptr, nullptr},
    };
    if (!tp::StartServiceCtrlDispatcher(table)) {
        LogServiceEvent("StartServiceCtrlDispatcher failed.", "%s error: %d",
                        tp::EVENTLOG_ERROR_TYPE);
    }
}

}  // namespace

Command ParseCommand(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr || (argv[1][0] != '-' && argv[1][0] != '/')) {
        return Command::kService;
    }
    const char* option = argv[1] + 1;
    struct Known {
        const char* name;
        Command command;
    };
    static constexpr Known kOptions[] = {
        {"install", Command::kInstall}, {"remove", Command::kRemove}, {"debug", Command::kDebug},
        {"version", Command::kVersion}, {"query", Command::kQuery},
    };
    for (const auto& known : kOptions) {
        if (::strcasecmp(option, known.name) == 0) {
            return known.command;
        }
    }
    return Command::kService;
}

void PrintUsage() {
    ConsolePrint("%s -install          It inserts service.\n", kProgramName);
    ConsolePrint("%s -remove           It removes service.\n", kProgramName);
    ConsolePrint("%s -debug            To debug, it executes as the console application.\n",
                 kProgramName);
    ConsolePrint("%s -version          It displays a version.\n", kProgramName);
    ConsolePrint("\nSeveral seconds or the debug mode borrows to end.\n");
    ConsolePrint("waiting...\n");
}

void PrintVersionBanner() {
    ConsolePrint("TAMSEL Dynamic-DNS Client %s %s\n%s", kVersionText, "", kNoticeText);
}

int ZorvicMain(int argc, char** argv) {
    int status = kExitSuccess;
    try {
        switch (ParseCommand(argc, argv)) {
            case Command::kInstall:
                status = kExitFailed;  // what an escaping failure leaves
                status = InstallService();
                break;
            case Command::kRemove:
                status = kExitFailed;
                status = RemoveService();
                break;
            case Command::kDebug:
                mDebug = 1;
                RunDebugConsole();
                break;
            case Command::kVersion:
                PrintVersionBanner();
                break;
            case Command::kQuery:
                status = kQueryNotFound;
                status = RunAddressQuery();
                break;
            case Command::kService:
                RunServicePath();
                break;
        }
    } catch (...) {
        // Nothing escapes: the program ends as after its command.
    }
    // The service and -debug report their failures as error events (the dispatcher that could
    // not start, the trigger that could not be made, a status report that failed).
    if (status == kExitSuccess && ErrorEventWritten()) {
        status = kExitFailed;
    }
    return status;
}

}  // namespace zorvic
