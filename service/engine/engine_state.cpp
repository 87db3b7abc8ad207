#include "service/engine/engine_state.h"

namespace zorvic {

std::string mGlobalIP;
std::string mGlobalIPv6;
bool mIPv6Detected = false;
std::string mCredential;
std::string mParams;
std::string mLoginURL;
std::string mLoginURLShown;
std::array<std::string, kLoginSlotCount> mLoginValue;
DomainEntry mEntry;
ProviderProfile mProfile;

void ResetEngineState() {
    mGlobalIP.clear();
    mGlobalIPv6.clear();
    mIPv6Detected = false;
    mCredential.clear();
    mParams.clear();
    mLoginURL.clear();
    mLoginURLShown.clear();
    for (auto& value : mLoginValue) {
        value.clear();
    }
    mEntry = DomainEntry{};
    mProfile = ProviderProfile{};
}

}  // namespace zorvic
