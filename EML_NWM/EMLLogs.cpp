#include "EML_NWM/EMLLogs.h"

#include "EML_NWM/EMLSettings.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint32 SmallestTrimLimit = 20000;
constexpr double KeptShare = 0.4;
constexpr char TrimScratchFile[] = "\\Temp\\az34dx66.tmp";

void appendDebugLine(const QByteArray& text)
{
    const QString path = rt::ResolvePath(DebugLogFile);
    rt::EnsureParentFolder(path);
    // A power cut may have left it ending in NUL bytes (rt::DropNulTailOnce).
    rt::DropNulTailOnce(path);
    rt::AppendToFile(path, rt::Format(rt::clock().Now(), "hh:mm:ss  dd/mm/yy") + " : " + text + "\r\n");
}

QString fullPath(const QByteArray& path)
{
    return QDir::isAbsolutePath(QString::fromLocal8Bit(path)) ? rt::ResolveAbsolute(path) : rt::ResolvePath(path);
}

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Writes the lines of `source` that end beyond `keep` bytes into `target`.
void copyNewerLines(const QString& source, const QString& target, qint64 keep)
{
    QFile in;
    rt::OpenToRead(in, source);
    const rt::FileDescriptor out(rt::OpenToWrite(target, O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR));
    // The trimmed log takes the place of the old one with its rights: a
    // private trace stays private.
    struct stat st {};
    if (::fstat(in.handle(), &st) != 0 || ::fchmod(out.get(), st.st_mode & 07777) != 0)
        rt::Raise(rt::ErrPermissionDenied);
    // Written a chunk at a time, each write failing with the error it met.
    constexpr qsizetype Chunk = 64 * 1024;
    QByteArray kept;
    const auto writeKept = [&] {
        rt::WriteAll(out.get(), kept.constData(), kept.size());
        kept.clear();
    };
    qint64 read = 0;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        read += line.size();
        if (read >= keep)
            kept += withoutLineEnd(line) + "\r\n";
        if (kept.size() >= Chunk)
            writeKept();
    }
    writeKept();
}

void replaceWith(const QString& scratch, const QString& file)
{
    // A link at the log's name is not replaced.
    if (rt::IsSymbolicLink(file))
        rt::RefuseLink(file);
    // rename() replaces the file in one step: a reader sees the old log or
    // the trimmed one, never a part of either.
    if (std::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(file).constData()) != 0)
        rt::Raise(rt::ErrPermissionDenied);
}
} // namespace

void LogMyStuff(const QByteArray& text)
{
    if (EmailSettings().Debug == 0)
        return;
    const ReportingGuard guard = ReportingGuard::WithText("LogMyStuff");
    // A failing step costs one "CMD:Error" attempt and an error line, never more.
    const auto onFailure = [&] {
        SilentStep([] { appendDebugLine("CMD:Error"); });
        LogError(guard.Text());
    };
    RunStep(
        [] {
            const QString path = rt::ResolvePath(DebugLogFile);
            if (rt::FileLength(path) > DebugLogRestartSize)
                QFile::remove(path);
        },
        onFailure);
    RunStep([&] { appendDebugLine(text); }, onFailure);
}

void LimitLogSize(const QByteArray& path, qint32 limit)
{
    const QString scratch = rt::ResolvePath(TrimScratchFile);
    const bool trimmed = ReportingGuard("LimitLogSize", Container::Module, "EMLNetManagerSubs", true)([&] {
        limit = std::max(limit, SmallestTrimLimit);
        const QString file = fullPath(path);
        if (!rt::FileExists(file))
            return;
        const qint64 size = rt::FileLength(file);
        if (size > 0 && size < limit)
            return;
        const qint64 keep = std::llround(limit * KeptShare);
        rt::EnsureParentFolder(scratch);
        copyNewerLines(file, scratch, keep);
        replaceWith(scratch, file);
    });
    if (!trimmed)
        rt::DeleteFileIfExists(scratch);
}

void tmrLogSizeCheck_Timer()
{
    const ReportingGuard guard("tmrLogSizeCheck_Timer", Container::Form, "frmMaivel", true);
    guard([] { LimitLogSize("\\system\\EML.Log", LogTrimSize); });
    guard([] { LimitLogSize("\\system\\EMLTrace.Log", LogTrimSize); });
}
