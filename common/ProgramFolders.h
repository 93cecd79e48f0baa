#pragma once
// The program's own folders and its one-copy lock, both below the program
// folder.
#include <QByteArray>
#include <QLockFile>
#include <memory>

// Makes the folder ("\Sync\In", relative to the program folder) unless a
// folder or file of that name exists. Only the last level is made: a
// missing parent fails the step with Path not found.
void MakeProgramFolder(const QByteArray& folder);

// One copy of a program per program folder: the held lock, or nullptr when
// another running copy holds it. A lock left by a copy that is gone is taken
// over; a lock that can't be made at all (no \Temp) must not keep the
// program from running, so it counts as held.
std::unique_ptr<QLockFile> ClaimSingleInstance(const QByteArray& lockFile);
