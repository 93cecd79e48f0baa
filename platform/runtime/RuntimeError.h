#pragma once
// Failures of a step, numbered and described like the classic runtime's
// errors, so that error lines read the same as the host's own tools expect.
#include <QByteArray>
#include <stdexcept>

namespace rt {

enum ErrorNumber : int {
    ErrInvalidCall = 5,       // "Invalid procedure call or argument"
    ErrOverflow = 6,          // "Overflow"
    ErrOutOfMemory = 7,       // "Out of memory"
    ErrSubscript = 9,         // "Subscript out of range"
    ErrTypeMismatch = 13,     // "Type mismatch"
    ErrBadFileName = 52,      // "Bad file name or number"
    ErrFileNotFound = 53,     // "File not found"
    ErrDeviceIO = 57,         // "Device I/O error"
    ErrDiskFull = 61,         // "Disk full"
    ErrTooManyFiles = 67,     // "Too many files"
    ErrPermissionDenied = 70, // "Permission denied"
    ErrPathFileAccess = 75,   // "Path/File access error"
    ErrPathNotFound = 76,     // "Path not found"
    ErrBadRecord = 321,       // "Invalid file format"
    ErrObjectRequired = 424,  // "Object required"
};

// The standard description of a failure number ("Overflow" for 6).
QByteArray DescriptionOf(int number);

// Whether the number is a failure of the disk or of its files (no room, a
// device's error, a refused access, a missing folder, no descriptor left,
// another error of the file system), which a step meets again until the
// disk is mended, rather than one of what was asked.
bool IsDiskFailure(int number);

class RuntimeError : public std::runtime_error {
public:
    RuntimeError(int number, QByteArray description);
    int number() const { return number_; }
    const QByteArray& description() const { return description_; }

private:
    int number_;
    QByteArray description_;
};

// Fails the current step with the standard description of the number,
// or with the given one.
[[noreturn]] void Raise(int number);
[[noreturn]] void Raise(int number, const QByteArray& description);

// The failure being handled, as the guards set it while a handler runs
// (number 0 and an empty description when none is).
struct HandledError {
    int number = 0;
    QByteArray description;
};
const HandledError& Err();
void SetErr(const HandledError& e);

} // namespace rt
