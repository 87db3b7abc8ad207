#include "service/engine/update_pass.h"

#include <exception>

#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/engine/dns_flush.h"
#include "service/engine/domain_walk.h"
#include "service/engine/engine_state.h"
#include "service/http/name_lookup.h"

namespace zorvic {

PassReport RunUpdatePass() {
    PassReport report;
    try {
        mGlobalIP.clear();
        mGlobalIPv6.clear();
        mIPv6Detected = false;
        ForgetTimedOutLookups();  // a host whose lookup timed out is asked for again, once
        mLoginURL.clear();
        mLoginURLShown.clear();
        DebugPrint("mPath = %s\n", mPath.c_str());
        if (ProcessDomainTable(report)) {
            FlushResolverCache();
        }
    } catch (const std::exception&) {
        // Only allocation can throw here; the pass ends and the worker carries on.
    }
    return report;
}

}  // namespace zorvic
