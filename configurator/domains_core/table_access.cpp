#include "configurator/domains_core/table_access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tolva {

std::optional<gid_t> TableGroupId() {
    std::vector<char> buffer(4096);
    for (;;) {
        struct group entry {};
        struct group* found = nullptr;
        const int error =
            ::getgrnam_r(kTableGroupName, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return found->gr_gid;
    }
}

bool InTableGroup() {
    const auto group = TableGroupId();
    if (!group) {
        return false;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count &&
        std::find(groups.begin(), groups.end(), *group) != groups.end()) {
        return true;
    }
    if (::getegid() == *group) {
        return true;
    }
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    int listed = 64;
    std::vector<gid_t> database(static_cast<std::size_t>(listed));
    if (::getgrouplist(found->pw_name, found->pw_gid, database.data(), &listed) < 0) {
        database.resize(static_cast<std::size_t>(listed));
        if (::getgrouplist(found->pw_name, found->pw_gid, database.data(), &listed) < 0) {
            return false;
        }
    }
    database.resize(static_cast<std::size_t>(listed));
    return std::find(database.begin(), database.end(), *group) != database.end();
}

}  // namespace tolva
