/*
 * Sets up and inspects a unique temporary program folder for one benchmark run. LayOutHost makes
 * it this process's program folder before writing the host settings, so those writes land inside
 * it. ErrorLines and LeftoverTransferFiles read back what the program left there.
 */
#include "BenchFolder.h"

#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"

#include <QDir>
#include <QFile>

BenchFolder::BenchFolder(const QString& tool, QString errorFile, QString transferPattern)
    : dir_(QDir::tempPath() + "/" + tool + "-XXXXXX"), errorFile_(std::move(errorFile)),
      transferPattern_(std::move(transferPattern))
{
}

void BenchFolder::LayOutHost(const QByteArray& typeCode)
{
    rt::SetProgramFolder(Path());
    for (const char* folder : {"Temp", "Data", "System"})
        QDir(Path()).mkpath(folder);
    WriteToIniFile("DDEChannel", typeCode, "0", CurrentNwmFile);
    WriteToIniFile("ZEK1", "RunName", "ZEK1 Alarm Manager", IntercomFile);
    WriteToIniFile("Main", "OEMHandle", "0", "\\Oem.inf");
}

QByteArrayList BenchFolder::ErrorLines() const
{
    QFile file(Path() + "/" + errorFile_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    // Blank lines and lone carriage returns from CRLF endings are dropped; other lines keep their
    // trailing "\r".
    lines.removeAll(QByteArray());
    lines.removeAll(QByteArray("\r"));
    return lines;
}

int BenchFolder::LeftoverTransferFiles() const
{
    return int(QDir(Path() + "/Temp").entryList({transferPattern_}, QDir::Files).size());
}
