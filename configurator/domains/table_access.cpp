#include "configurator/domains/table_access.h"

#include <grp.h>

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

}  // namespace tolva
