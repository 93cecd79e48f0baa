/*
 * Maps failure numbers to their standard descriptions, sorts out which numbers are disk failures,
 * throws RuntimeError carrying both the number and the text, and keeps one process-wide
 * HandledError that handlers read through Err and replace through SetErr.
 */
#include "platform/runtime/RuntimeError.h"

namespace rt {

QByteArray DescriptionOf(int number)
{
    switch (number) {
    case ErrInvalidCall: return "Invalid procedure call or argument";
    case ErrOverflow: return "Overflow";
    case ErrOutOfMemory: return "Out of memory";
    case ErrSubscript: return "Subscript out of range";
    case ErrTypeMismatch: return "Type mismatch";
    case ErrBadFileName: return "Bad file name or number";
    case ErrFileNotFound: return "File not found";
    case ErrDeviceIO: return "Device I/O error";
    case ErrDiskFull: return "Disk full";
    case ErrTooManyFiles: return "Too many files";
    case ErrPermissionDenied: return "Permission denied";
    case ErrPathFileAccess: return "Path/File access error";
    case ErrPathNotFound: return "Path not found";
    case ErrBadRecord: return "Invalid file format";
    case ErrObjectRequired: return "Object required";
    // Any number not listed here, such as 0 or a socket error number, gets this generic text.
    default: return "Application-defined or object-defined error";
    }
}

// True only for 57, 61, 67, 70, 75 and 76; File not found (53) is not counted as a disk failure.
bool IsDiskFailure(int number)
{
    switch (number) {
    case ErrDeviceIO:
    case ErrDiskFull:
    case ErrTooManyFiles:
    case ErrPermissionDenied:
    case ErrPathFileAccess:
    case ErrPathNotFound: return true;
    default: return false;
    }
}

// The description is given to std::runtime_error as a std::string for what(), and is also kept as
// bytes for description().
RuntimeError::RuntimeError(int number, QByteArray description)
    : std::runtime_error(description.toStdString()), number_(number), description_(std::move(description))
{
}

void Raise(int number) { throw RuntimeError(number, DescriptionOf(number)); }

void Raise(int number, const QByteArray& description) { throw RuntimeError(number, description); }

namespace {
HandledError& current()
{
    // A function-local static is built on first use and is one per process; SetErr assigns into
    // it, so a reference taken from Err sees later changes.
    static HandledError e;
    return e;
}
} // namespace

const HandledError& Err() { return current(); }

void SetErr(const HandledError& e) { current() = e; }

} // namespace rt
