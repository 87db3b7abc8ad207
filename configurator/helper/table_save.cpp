#include "configurator/helper/table_save.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "configurator/domains/entry_rules.h"
#include "configurator/domains/helper_protocol.h"
#include "configurator/domains/table_access.h"
#include "configurator/domains/table_check.h"
#include "platform/unique_fd.h"

namespace tolva::helper {

namespace {

namespace tp = tamsel::platform;

constexpr char kTableName[] = "ddns.tbl";
// The permission bits a replaced table passes on: its owner's and its group's, never others'.
constexpr mode_t kPermissionBits = 0770;
constexpr int kTemporaryTries = 100;
constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Attributes {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = kPrivateTableMode;
};

int Fail(std::string& why, const std::string& what, int code, int error) {
    why = what + ": " + std::strerror(error);
    return code;
}

// What the new table gets: the replaced table's owner, group and bits, or root's new table.
int AttributesFor(int folder, Attributes& attributes, std::string& why) {
    struct stat info {};
    if (::fstatat(folder, kTableName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return Fail(why, kTableName, kWriteFailed, errno);
        }
        if (const auto group = TableGroupId()) {
            attributes = {0, *group, kSharedTableMode};
        }
        return kDone;
    }
    if (!S_ISREG(info.st_mode)) {
        why = std::string(kTableName) + ": not a regular file (a link, a folder or a device)";
        return kNotAFile;
    }
    attributes = {info.st_uid, info.st_gid, info.st_mode & kPermissionBits};
    return kDone;
}

// A new file of ours beside the table, never through a link.
tp::UniqueFd MakeTemporary(int folder, std::string& name) {
    for (int i = 0; i < kTemporaryTries; ++i) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random) {
            return {};
        }
        name = std::string(kTableName) + ".";
        for (unsigned char byte : random) {
            name += kNameCharacters[byte % kNameCharacters.size()];
        }
        tp::UniqueFd fd(::openat(folder, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 kPrivateTableMode));
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return {};
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the table under a temporary name with its attributes set before its first byte, then
// puts it in the table's place.
int Replace(int folder, const std::string& content, const Attributes& attributes,
            std::string& why) {
    std::string temporary;
    tp::UniqueFd fd = MakeTemporary(folder, temporary);
    if (!fd) {
        return Fail(why, "temporary file", kWriteFailed, errno);
    }
    bool done = ::fchown(fd.get(), attributes.owner, attributes.group) == 0 &&
                ::fchmod(fd.get(), attributes.mode) == 0 && WriteAll(fd.get(), content) &&
                ::fsync(fd.get()) == 0;
    int error = errno;
    if (done && ::close(fd.release()) != 0) {
        done = false;
        error = errno;
    }
    if (done && ::renameat(folder, temporary.c_str(), folder, kTableName) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return Fail(why, kTableName, kWriteFailed, error);
    }
    ::fsync(folder);
    return kDone;
}

}  // namespace

int SaveTable(int folder, const std::string& base, const std::string& content, std::string& why) {
    EntryLimits limits;
    limits.baseFolder = QByteArray::fromStdString(base.ends_with('/') ? base : base + "/");
    const QByteArray text = QByteArray::fromStdString(content);
    if (const auto problem = CheckTableText(text, limits)) {
        why = std::string(kTableName) + ": " + TableFaultText(problem->fault);
        if (problem->line > 0) {
            why += " (line " + std::to_string(problem->line) + ")";
        }
        return kRefusedInput;
    }
    Attributes attributes;
    if (const int found = AttributesFor(folder, attributes, why); found != kDone) {
        return found;
    }
    return Replace(folder, content, attributes, why);
}

}  // namespace tolva::helper
