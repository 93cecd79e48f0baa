#pragma once
// The file routines (Paths.h) see a file as the program will leave it: bytes
// still on their way to the disk (a file replaced whole in the background)
// are the file's already. What keeps those bytes (the durability layer's
// Replacements.h) registers its routines here when it is made, on the
// loop's thread; the file routines ask them, so they need not reach up to
// it. Until then, or in a program without it, nothing is in flight: a file
// is replaced in place by the durability rule's one replace
// (DurableReplace.h: synced, read back, renamed, its folder synced) when
// the call returns.
//
// Only the thread that registered them asks them: they read and change the
// loop's tables. Any other thread (a sync thread) sees and changes the disk
// alone, as if nothing were in flight; what it must see of the bytes in
// flight the loop reads and hands it, and a file it deletes the loop
// withdraws first.
#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <time.h>

namespace rt {

// What the keeper answers: each as the call of its name below.
struct FilesInFlight {
    std::optional<QByteArray> (*coming)(const QString& path);
    void (*put)(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode,
                std::optional<timespec> modified);
    void (*appended)(const QString& path, const QByteArray& bytes, int fd);
    void (*withdraw)(const QString& path);
};

// Registers them, on the thread that alone asks them from now on.
void KeepFilesInFlight(const FilesInFlight& routines);

namespace inflight {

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

} // namespace inflight

} // namespace rt
