#pragma once
// The file routines (Paths.h) see a file as the program will leave it: bytes
// still on their way to the disk (a file replaced whole in the background)
// are the file's already. The durability layer keeps those bytes
// (Replacements.h) and answers here, so the routines need not reach up to it.
#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <time.h>

namespace rt {

class FilesInFlight {
public:
    virtual ~FilesInFlight() = default;
    // The bytes the file at path will hold once what is in flight is in
    // place; nothing when none is.
    virtual std::optional<QByteArray> Coming(const QString& path) const = 0;
    // Replaces the file at path whole: `mode` as ReplaceFile's; `modified`,
    // the file's last-change time when not now.
    virtual void Put(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode,
                     std::optional<timespec> modified) = 0;
    // Bytes were appended, on fd, to the file at path.
    virtual void Appended(const QString& path, const QByteArray& bytes, int fd) = 0;
    // The file at path is deleted: nothing in flight takes its name again.
    virtual void Withdraw(const QString& path) = 0;
};

// The program's files in flight (its replacements).
FilesInFlight& InFlightFiles();

} // namespace rt
