#pragma once
// Unmounts a folder when it goes, a failed assertion's return included,
// and also when the test process is killed (a time-out), which runs no
// destructor: a small child process unmounts it as soon as this process
// lets go of a pipe to it. Lazily, so that a program still holding a file
// below it keeps no mount alive past the test.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

class Unmounter {
public:
    explicit Unmounter(const QString& folder);
    // Waits for the unmount, so that a file system mounted again over the
    // same folder is never the one it takes away.
    ~Unmounter();
    Unmounter(const Unmounter&) = delete;
    Unmounter& operator=(const Unmounter&) = delete;

private:
    QByteArray folder_;
    pid_t child_ = -1;
    int pipe_ = -1;
};
