#pragma once
// One copy of a program per program folder.
#include <QByteArray>
#include <QLockFile>
#include <memory>

// Takes the program's lock file (a backslash path such as
// "\Temp\Brennor.lck"). nullptr when another running copy holds it; a lock
// that can't be made at all (no \Temp) still lets the program run.
std::unique_ptr<QLockFile> ClaimSingleInstance(const QByteArray& lockFile);
