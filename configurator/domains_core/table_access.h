#pragma once

#include <sys/types.h>

#include <optional>

namespace tolva {

// The system group whose members share the domain table with the service: they read it and
// change it through Tolva. It is made by the package.
inline constexpr char kTableGroupName[] = "tamsel";

// The mode of a new table: readable and writable by its owner, readable by the table's group
// when that group exists, and never by other users (it holds passwords).
inline constexpr mode_t kSharedTableMode = 0640;
inline constexpr mode_t kPrivateTableMode = 0600;

// The group id of kTableGroupName, or nothing when no such group exists.
std::optional<gid_t> TableGroupId();

// Whether the user running this process is a member of the table group: in this session, or in
// the group database as polkit reads it (a member who has not logged in again since joining).
bool InTableGroup();

}  // namespace tolva
