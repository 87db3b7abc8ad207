#include "configurator/helper/table_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/helper_protocol.h"
#include "configurator/domains_core/table_access.h"
#include "configurator/domains_core/table_check.h"
#include "platform/unique_fd.h"
#include "platform/unnamed_file.h"
#include "platform/write_all.h"

namespace tolva::helper {

namespace {

namespace tp = tamsel::platform;

constexpr char kTableName[] = "ddns.tbl";
// The permission bits a replaced table passes on: its owner's and its group's, never others'.
constexpr mode_t kPermissionBits = 0770;
// A temporary older than this is left from a save that died: no save takes this long.
constexpr time_t kStaleAge = 10 * 60;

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

// True for a name as the saves give their temporaries: the table's name, a dot and
// kTemporaryRandomLength letters or digits.
bool IsTemporaryName(std::string_view name) {
    const std::string_view prefix = std::string_view(kTableName);
    if (name.size() != prefix.size() + 1 + tp::kTemporaryRandomLength ||
        !name.starts_with(prefix) || name[prefix.size()] != '.') {
        return false;
    }
    const std::string_view random = name.substr(prefix.size() + 1);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporaries that earlier saves left when they died: regular files named as a save
// names them and older than any save takes. Links, folders and younger files stay.
void RemoveStaleTemporaries(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (!IsTemporaryName(entry->d_name) ||
            ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || now - info.st_mtime < kStaleAge) {
            continue;
        }
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Writes the table into a file that gets a name only when it is whole (a named temporary where
// the file system cannot make such files), with its attributes set before its first byte, then
// puts it in the table's place.
int Replace(int folder, const std::string& content, const Attributes& attributes,
            std::string& why) {
    std::string temporary;
    tp::UniqueFd fd = tp::OpenUnnamedFile(folder, ".", kPrivateTableMode);
    const bool unnamed = static_cast<bool>(fd);
    if (!unnamed && tp::NoUnnamedFiles(errno)) {
        fd = tp::OpenNamedTemporary(folder, std::string(kTableName) + ".", kPrivateTableMode,
                                    temporary);
    }
    if (!fd) {
        return Fail(why, "temporary file", kWriteFailed, errno);
    }
    bool done = ::fchown(fd.get(), attributes.owner, attributes.group) == 0 &&
                ::fchmod(fd.get(), attributes.mode) == 0 && tp::WriteAll(fd.get(), content) &&
                ::fsync(fd.get()) == 0;
    if (done && unnamed) {
        std::string name;
        done = tp::LinkUnderTemporaryName(fd.get(), folder, std::string(kTableName) + ".", name);
        if (done) {
            temporary = name;  // only a name given to our file is ever removed
        }
    }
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
        if (!temporary.empty()) {
            ::unlinkat(folder, temporary.c_str(), 0);
        }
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
    RemoveStaleTemporaries(folder);
    Attributes attributes;
    if (const int found = AttributesFor(folder, attributes, why); found != kDone) {
        return found;
    }
    return Replace(folder, content, attributes, why);
}

}  // namespace tolva::helper
