#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <optional>

namespace tolva {

// Reads a whole regular file. Nothing when it cannot be read; `error` (when given) then
// receives the errno value: ENOENT for a missing file, EISDIR for a folder.
std::optional<QByteArray> ReadWholeFile(const QString& path, int* error = nullptr);

// Replaces a file's content at once: the content goes to a new file in the same folder, which
// then takes the old file's place. The new file is readable and writable by its owner alone
// from its first byte; when it replaces a file, it is first given that file's owner, group and
// owner and group permission bits (never access for others), so that root editing a user's
// file leaves it the user's. When there is no file to replace and `newFileGroup` is given, the
// new file belongs to that group and its members may read it (mode 0640), again before its
// first byte; where this process may not give it that group (it is not a member), it stays
// its owner's alone. A reader sees the old file or the new one, never half of one; on failure
// the old file stays as it was and no temporary file is left. An existing file that this
// process may not open for writing, or whose owner or group it cannot keep, is left alone.
// Returns false on failure, with the errno value in `error` when given.
bool ReplaceFileAtomically(const QString& path, const QByteArray& content, int* error = nullptr,
                           std::optional<gid_t> newFileGroup = std::nullopt);

}  // namespace tolva
