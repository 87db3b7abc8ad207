#include "service/engine/ddns_profile.h"

#include "service/common/console.h"
#include "service/common/service_state.h"
#include "service/engine/engine_state.h"
#include "service/engine/json_path.h"
#include "service/engine/login_capture.h"
#include "service/engine/parameters.h"
#include "service/engine/request_template.h"
#include "service/engine/url_parts.h"

namespace zorvic {

namespace {

bool HasText(std::string_view text) {
    return text.find_first_not_of(' ') != std::string_view::npos;
}

void RunLoginCapture() {
    FillLoginURL(mProfile.loginurl, mEntry);
    if (!IsUsableURL(mLoginURL) || !HasText(mProfile.loginmethod)) {
        // Without a login address or method there is no request to send: the slots stay empty.
        DebugPrint("No login request: loginurl= or loginmethod= unusable\n");
        return;
    }
    GetLoginValue(mProfile.loginmethod, mCredential);
}

}  // namespace

void ComposeRequest(const RequestAddresses& addresses) {
    mParams = ComposeParams(mProfile, mEntry, addresses, mLoginValue);
}

bool IsUsableProfile() {
    if (IsComposedProfile(mProfile)) {
        // A composed request names one of the methods it may use, and a lookup step both its
        // address and the path of the value it reads.
        return IsUsableURL(mProfile.url) && IsComposedMethod(mProfile.method) &&
               (mProfile.lookupurl.empty() ||
                (IsUsableURL(mProfile.lookupurl) && IsJsonPath(mProfile.lookupvalue)));
    }
    return IsUsableURL(mProfile.url) && HasText(mProfile.method);
}

bool GetDDNSTbl(std::string_view provider) {
    for (auto& value : mLoginValue) {
        value.clear();
    }
    mParams.clear();
    // The administrator's profile of the name wins over the shipped one.
    if (!ReadProviderProfile(AdminProfilePath(provider), mProfile) &&
        !ReadProviderProfile(ProfilePath(mPath, provider), mProfile)) {
        return false;
    }
    if (!IsUsableProfile()) {
        return true;
    }
    if (HasLoginSlots(mProfile)) {
        RunLoginCapture();
    }
    mParams = ComposeParams(mProfile, mEntry, mGlobalIP, mLoginValue);
    return true;
}

}  // namespace zorvic
