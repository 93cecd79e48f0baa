#pragma once
// The lock that keeps a second copy of a program out of its program folder:
// a file held with an exclusive flock for as long as the program runs. The
// system lets go of the flock when its holder ends, however it ends, so a
// lock file that nobody holds was left by a copy that is gone, whatever it
// says (a crash leaves one whole, a power cut right after a start may leave
// it empty or garbled), and is taken over. The file says which process holds
// it (its process number on the first line, then the program and machine
// names), for a second copy to name it; it is not synced, as a start needs
// no sync to succeed.
#include <QByteArray>
#include <QString>
#include <memory>

class SingleInstanceLock {
public:
    struct Claim {
        std::unique_ptr<SingleInstanceLock> lock; // null when not held
        bool heldElsewhere = false;               // a running copy holds it
        qint64 holder = 0;                        // that copy's process; 0 when the file names none
        // A file was there that nobody held, and what it said.
        bool tookOver = false;
        QByteArray leftOver;
        QByteArray error;                         // why the lock could not be made
        int errorNumber = 0;                      // its errno
    };

    // `programName` goes into the file after the process number.
    static Claim Take(const QString& path, const QByteArray& programName);

    // Removes the file, then lets go of it.
    ~SingleInstanceLock();
    // Before an end at once (std::_Exit runs no destructor: the host's END
    // verb, its shutdown flag): removes the file of the lock this process
    // holds, as an orderly end does, so that the next start does not take
    // it for one a crash left.
    static void RemoveHeldFile();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The process number a lock file names; 0 when its first line is none.
    static qint64 HolderNamedIn(const QByteArray& content);

private:
    SingleInstanceLock(int fd, const QString& path);
    void removeFile() const;

    int fd_;
    QString path_;
};
