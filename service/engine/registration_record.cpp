#include "service/engine/registration_record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/unique_fd.h"
#include "service/engine/entry_fingerprint.h"
#include "service/engine/file_names.h"
#include "service/engine/gip_files.h"

namespace zorvic {

namespace {

using tamsel::platform::UniqueFd;

constexpr mode_t kRegistrationFolderMode = 0755;
constexpr mode_t kRegistrationFileMode = 0644;
constexpr std::string_view kFingerprintKey = "fingerprint=";
// A kept file is one line; a longer one is read this far, which shows it is no such file.
constexpr std::size_t kRegistrationReadLimit = 256;

UniqueFd OpenRegistrationFolder(bool create) {
    UniqueFd gip = OpenGipFolder();
    return gip ? OpenFolderAt(gip.get(), std::string(kRegistrationFolder), create,
                              kRegistrationFolderMode)
               : UniqueFd();
}

std::string Line(std::string_view fingerprint) {
    return std::string(kFingerprintKey) + std::string(fingerprint) + "\n";
}

// Whether the kept file `name` exists at all (whatever it holds).
bool Exists(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

KeptRegistration CompareRegistration(std::string_view cacheName, std::string_view fingerprint) {
    if (!IsPlainFileName(cacheName)) {
        return KeptRegistration::kSame;  // no cache of such a name is kept either
    }
    UniqueFd folder = OpenRegistrationFolder(false);
    const std::string name(cacheName);
    if (!folder || !Exists(folder.get(), name)) {
        return KeptRegistration::kNone;
    }
    if (fingerprint.empty()) {
        return KeptRegistration::kSame;
    }
    UniqueFd file = OpenRegularFileAt(folder.get(), name);
    if (!file) {
        return KeptRegistration::kOther;
    }
    const std::string kept = ReadAtMost(file.get(), kRegistrationReadLimit);
    if (!kept.starts_with(kFingerprintKey) || !kept.ends_with('\n')) {
        return KeptRegistration::kOther;
    }
    const std::string_view value = std::string_view(kept).substr(
        kFingerprintKey.size(), kept.size() - kFingerprintKey.size() - 1);
    return IsFingerprint(value) && SameFingerprint(value, fingerprint) ? KeptRegistration::kSame
                                                                       : KeptRegistration::kOther;
}

void SaveRegistration(std::string_view cacheName, std::string_view fingerprint) {
    if (!IsFingerprint(fingerprint) || !IsPlainFileName(cacheName)) {
        return;
    }
    if (UniqueFd folder = OpenRegistrationFolder(true)) {
        ReplaceFileAt(folder.get(), std::string(cacheName), Line(fingerprint),
                      kRegistrationFileMode, kRegistrationTempPrefix);
    }
}

void RemoveStaleRegistrationTemporaries() {
    if (UniqueFd folder = OpenRegistrationFolder(false)) {
        RemoveTemporariesAt(folder.get(), kRegistrationTempPrefix);
    }
}

}  // namespace zorvic
