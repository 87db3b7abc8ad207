#include "service/common/service_state.h"

namespace zorvic {

int mDebug = 0;
std::string mPath;
std::uint32_t mTimeout = 14400;
std::int32_t mLogEnabled = 0;
std::int32_t mQueryIP = 0;
std::string mQueryIPSite;

void ResetHostState() {
    mDebug = 0;
    mPath.clear();
    mTimeout = 14400;
    mLogEnabled = 0;
    mQueryIP = 0;
    mQueryIPSite.clear();
}

}  // namespace zorvic
