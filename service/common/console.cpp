#include "service/common/console.h"

#include <cstdarg>
#include <cstdio>

#include "service/common/service_state.h"

namespace zorvic {

namespace {
void PrintV(const char* format, va_list args) {
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}
}  // namespace

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintV(format, args);
    va_end(args);
}

void DebugPrint(const char* format, ...) {
    if (!mDebug) {
        return;
    }
    va_list args;
    va_start(args, format);
    PrintV(format, args);
    va_end(args);
}

}  // namespace zorvic
