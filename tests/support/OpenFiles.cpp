#include "support/OpenFiles.h"

#include <QDir>
#include <QFileInfo>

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
