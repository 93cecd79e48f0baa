#pragma once
// The file routines (Paths.h) see a file as the program will leave it: bytes
// still on their way to the disk (a file replaced whole in the background)
// are the file's already. The durability layer keeps those bytes
// (Replacements.h) and defines these calls, so the routines need not reach
// up to it.
#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <time.h>

namespace rt::inflight {

// The bytes the file at path will hold once what is in flight is in place;
// nothing when none is.
std::optional<QByteArray> Coming(const QString& path);
// Replaces the file at path whole: `mode` as ReplaceFile's; `modified`, the
// file's last-change time when not now.
void Put(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode = std::nullopt,
         std::optional<timespec> modified = std::nullopt);
// Bytes were appended, on fd, to the file at path.
void Appended(const QString& path, const QByteArray& bytes, int fd);
// The file at path is deleted: nothing in flight takes its name again.
void Withdraw(const QString& path);

} // namespace rt::inflight
