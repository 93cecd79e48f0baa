#pragma once
// A program a test starts as the FTP peers' clients are started (RunPeer,
// FtpPeers.h): by posix_spawn, not QProcess, for ThreadSanitizer
// (scripts/tsan) stops a test program at the clone QProcess makes once it
// has threads. Like the FTP peers it ends by itself after two minutes
// (under /usr/bin/timeout), so a test program that ends first leaves none
// running; it is killed when its object goes. Its output is not kept: the
// programs started so write their own logs.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class SpawnedProgram {
public:
    SpawnedProgram() = default;
    ~SpawnedProgram() { Kill(); }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // False when it could not be started.
    bool Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    bool Running();
    // Waits (the loop going) at most ms for its end; true once it ended.
    bool WaitForEnd(int ms = 30000);
    // Ends it, and the timeout that bounds it, as kill -9 would.
    void Kill();

private:
    pid_t pid_ = 0; // of the timeout, leader of the group the program is in too
    bool ended_ = true;
};
