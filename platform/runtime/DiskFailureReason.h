#pragma once
// Why a file or folder could not be made, opened, written or synced, in
// the system's own words: a read-only file system (one that remounted
// itself read-only after errors), too many open files and a full disk each
// say so. A refused permission names the file or folder whose rights
// refused it, its owner and mode, and the account this program runs as,
// since that is what an operator changes; a read-only file system inside
// the package's unit names the unit's ReadWritePaths setting.
#include <QByteArray>
#include <functional>
#include <sys/types.h>

namespace rt {

// A file or folder another user owns (left by a run as root, say) whose
// rights refused this program: what the report below is given.
struct ForeignOwnerRefusal {
    QByteArray path;
    uid_t owner;
    mode_t mode; // its type and rights, as stat gives them
};

// Called with every refusal DiskFailureReason finds to come from the
// rights of a file or folder another user owns, from the thread that
// found it: the program's start names the fix there. None at first.
void SetForeignOwnerReport(std::function<void(const ForeignOwnerRefusal&)> report);

// For the error number of a call on the file or folder at path (the file
// system's bytes).
QByteArray DiskFailureReason(int error, const QByteArray& path);

// The system's words alone, for a line that says whose rights refused in
// its own way: a read-only file system still names the unit's setting.
QByteArray SystemReason(int error);

} // namespace rt
