#include "service/host/debug_console.h"

#include "platform/console_control.h"
#include "service/common/console.h"
#include "service/host/service_runtime.h"
#include "service/common/service_state.h"
#include "service/host/worker.h"

namespace zorvic {

namespace tp = tamsel::platform;

int ConsoleCtrlHandler(std::uint32_t ctrlType) {
    switch (ctrlType) {
        case tp::CTRL_BREAK_EVENT:
            ConsolePrint("use Ctrl+C or Ctrl+Break to simulate.\n");
            [[fallthrough]];
        case tp::CTRL_C_EVENT:
            ConsolePrint("SERVICE_CONTROL_STOP in debug mode.\n");
            ConsolePrint("Stopping %s.\n", kDisplayName);
            StopWorker();
            return 1;
        default:
            return 0;
    }
}

void RunDebugConsole() {
    ConsolePrint("Debugging %s.\n", kDisplayName);
    tp::SetConsoleCtrlHandler(
        [](tp::DWORD ctrlType) -> tp::BOOL { return ConsoleCtrlHandler(ctrlType); }, tp::TRUE);
    ServiceWorker();
}

}  // namespace zorvic
