#include "SmallFileSystem.h"

#include "support/Pump.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

const char* const Filler = "zz-filler";

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(WaitMs(60000))) {
        p.kill();
        p.waitForFinished(1000);
        return program.toUtf8() + " did not finish";
    }
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    const QByteArray said = p.readAll().trimmed();
    return said.isEmpty() ? program.toUtf8() + " failed" : said;
}

} // namespace

SmallFileSystem::SmallFileSystem(const QString& folder, qint64 sizeBytes) : folder_(folder)
{
    QDir().mkpath(folder);
    why_ = run("mount", {"-t", "tmpfs", "-o", "size=" + QString::number(sizeBytes), "tmpfs", folder});
    mounted_ = why_.isEmpty();
    if (!mounted_)
        why_ = "cannot mount a small file system over " + folder.toUtf8() + ": " + why_;
}

SmallFileSystem::~SmallFileSystem()
{
    if (!mounted_)
        return;
    // Lazy: a program still holding a file below it does not keep the
    // mount alive past the test.
    run("umount", {"-l", folder_});
}

bool SmallFileSystem::fill()
{
    QFile f(folder_ + "/" + Filler);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, '\0');
    while (f.write(block) == block.size() && f.flush()) {
    }
    f.close();
    // tmpfs counts in pages; a smaller block takes what a 64 KB one left.
    QFile tail(folder_ + "/" + Filler);
    if (tail.open(QIODevice::Append)) {
        const QByteArray byte(1, '\0');
        while (tail.write(byte) == 1 && tail.flush()) {
        }
    }
    return QFile::exists(folder_ + "/" + Filler);
}

void SmallFileSystem::freeUp()
{
    QFile::remove(folder_ + "/" + Filler);
}
