/*
 * Appends each record line to a file in a temporary folder with one write. It syncs the file's
 * data only when something was appended since the last sync.
 */
#include "RecordFile.h"

#include "platform/durability/DurabilityPoint.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>

RecordFile::~RecordFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RecordFile::Open()
{
    // QTemporaryDir removes its folder when Open returns, while the open descriptor keeps the file
    // usable.
    QTemporaryDir folder;
    if (folder.isValid())
        fd_ = ::open(QFile::encodeName(folder.filePath("records.txt")).constData(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

bool RecordFile::Append(const QByteArray& line)
{
    // A short write counts as a failure and leaves unsynced_ as it was.
    if (fd_ < 0 || ::write(fd_, line.constData(), size_t(line.size())) != line.size())
        return false;
    unsynced_ = true;
    return true;
}

bool RecordFile::Sync()
{
    // With nothing appended, Sync succeeds without a system call.
    if (unsynced_ && rt::DiskSync().SyncData(fd_) != 0)
        return false;
    unsynced_ = false;
    return true;
}
