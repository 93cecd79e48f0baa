#pragma once
// Why a file or folder could not be made, opened, written or synced, in
// the system's own words: a read-only file system (one that remounted
// itself read-only after errors), too many open files and a full disk each
// say so. A refused permission names the file or folder whose rights
// refused it, its owner and mode, and the account this program runs as,
// since that is what an operator changes; a read-only file system inside
// the package's unit names the unit's ReadWritePaths setting.
#include <QByteArray>

namespace rt {

// For the error number of a call on the file or folder at path (the file
// system's bytes).
QByteArray DiskFailureReason(int error, const QByteArray& path);

} // namespace rt
