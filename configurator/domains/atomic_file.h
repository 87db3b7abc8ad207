#pragma once

#include <QByteArray>
#include <QString>

namespace tolva {

// Replaces a file's content at once: the content goes to a new file in the same folder,
// readable and writable by its owner alone from its first byte, which then takes the old
// file's place. A reader sees the old file or the new one, never half of one; on failure the
// old file stays as it was and no temporary file is left. An existing file that this process
// may not open for writing is left alone, as a rewrite in place would fail. Returns false on
// failure.
bool ReplaceFileAtomically(const QString& path, const QByteArray& content);

}  // namespace tolva
