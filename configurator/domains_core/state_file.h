#pragma once

#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace tolva {

// One of the small files the service leaves below the working folder, as Tolva reads it.
struct StateFile {
    QByteArray content;
    QDateTime modified;
    bool cut = false;  // the file holds more than the limit; `content` is its beginning
    int error = 0;     // 0: read; ENOENT: missing; anything else: unreadable
};

// Reads at most `limit` bytes of the file at `path`: a regular file only, never through a
// symbolic link (as EINVAL) and never blocking on something that is no regular file. Never
// writes anything.
StateFile ReadStateFile(const QByteArray& path, qsizetype limit);

// As ReadStateFile, but the last `limit` bytes of the file (`cut` when the file is longer): the
// end of a file the service appends to.
StateFile ReadStateFileTail(const QByteArray& path, qsizetype limit);

// A time the service wrote, in seconds since the epoch: decimal digits only; nothing for
// anything else.
std::optional<qint64> ParseSeconds(const QByteArray& text);

}  // namespace tolva
