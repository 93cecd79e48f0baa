/*
 * Answers questions about this process's open files by listing /proc/self/fd, whose entries link
 * to the files held open, and comparing those targets with canonical paths.
 */
#include "support/OpenFiles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

bool HeldOpen(const QString& path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    const QFileInfoList descriptors =
        QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fd : descriptors) {
        if (fd.symLinkTarget() == file)
            return true;
    }
    return false;
}

int OpenIn(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QFileInfoList descriptors =
        QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // Only files directly in the folder count: a file in a subfolder has that subfolder as its
    // path.
    return int(std::count_if(descriptors.begin(), descriptors.end(),
                             [&](const QFileInfo& fd) { return QFileInfo(fd.symLinkTarget()).path() == canonical; }));
}
