#include "support/TempProgramFolder.h"

#include "common/SettingRange.h"
#include "support/Pump.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/FolderLock.h"
#include "platform/durability/KeptOpenFile.h"
#include "platform/runtime/Paths.h"
#include "platform/durability/Replacements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempProgramFolder::TempProgramFolder(const QString& nameTemplate)
    : dir_(nameTemplate.isEmpty() ? QTemporaryDir() : QTemporaryDir(QDir::tempPath() + '/' + nameTemplate))
{
    for (const char* sub : {"Temp", "Data", "System"})
        QDir(dir_.path()).mkpath(sub);
    rt::SetProgramFolder(dir_.path());
    // The files in flight are kept from the start, as in a program
    // (SetProgram): a file replaced before would be in place at once.
    rt::InFlightReplacements();
    // A fresh folder hears everything anew, whatever an earlier test said.
    ForgetSaidSettings();
}

TempProgramFolder::~TempProgramFolder()
{
    // What a test wrote is synced, and put in place, while its folder is
    // still there, not in the next test's event loop.
    rt::InFlightReplacements().Settle(std::chrono::seconds(10));
    rt::Durability().Sync();
    // No host reads its files any more: a file whose sync failed waits for
    // none.
    rt::Durability().NotRead(rt::PathBytes(dir_.path()));
    rt::SetProgramFolder(QString());
}

QString TempProgramFolder::file(const QString& relative) const
{
    QString r = relative;
    r.replace('\\', '/');
    while (r.startsWith('/'))
        r.remove(0, 1);
    return dir_.path() + '/' + r;
}

QByteArray TempProgramFolder::read(const QString& relative) const
{
    // The file as the program left it: its rewrites waiting for their turn
    // done, and those in flight put in place.
    if (rt::FolderLock::Waiting() > 0)
        PumpUntil([] { return rt::FolderLock::Waiting() == 0; }, 10000);
    rt::InFlightReplacements().Settle(std::chrono::seconds(10));
    QFile f(file(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TempProgramFolder::EndFailureEpisode() const
{
    rt::Durability().NotRead(rt::PathBytes(dir_.path()));
    const QByteArray well = rt::PathBytes(file("Temp/well.rec"));
    rt::KeptOpenFile records;
    records.Append(well, "well\r\n");
    records.Release(well);
    rt::Durability().Sync();
}

void TempProgramFolder::write(const QString& relative, const QByteArray& bytes) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}
