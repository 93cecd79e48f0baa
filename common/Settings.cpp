#include "common/Settings.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/IrregularFiles.h"
#include "common/Program.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/durability/FolderLock.h"
#include "platform/runtime/FailureEpisodes.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QScopeGuard>
#include <QSet>

namespace {
// The profile reader's buffer: a value comes back cut to 254 characters.
constexpr int ReadBufferSize = 255;

// A malformed line is reported once per run, not at every read of its file,
// and a file of many such lines gives a few lines and their count.
constexpr int MalformedLinesShown = 10;

void reportMalformedLines(const QString& path, const QByteArray& file, const QList<int>& lineNumbers)
{
    static QSet<QString> reported;
    int shown = 0;
    for (int number : lineNumbers) {
        const QString where = path + ':' + QString::number(number);
        if (reported.contains(where))
            continue;
        if (shown == MalformedLinesShown) {
            const qsizetype more = lineNumbers.size() - lineNumbers.indexOf(number);
            ReportingGuard::WithText("ReadFromIniFile: " + QByteArray::number(more) + " more malformed lines of " + file
                                     + " skipped")([] { rt::Raise(rt::ErrBadRecord); });
            return;
        }
        reported.insert(where);
        ++shown;
        ReportingGuard::WithText("ReadFromIniFile: line " + QByteArray::number(number) + " of " + file + " skipped")(
            [] { rt::Raise(rt::ErrBadRecord); });
    }
}

// The error text of an INI routine names the file, after the routine's bare
// name or, where the program's error lines say so, the standard text naming
// its module.
QByteArray iniErrorText(const char* routine, const QByteArray& file)
{
    if (Program().iniModule.isEmpty())
        return routine + (": " + file);
    return ReportingGuard(routine, Container::Module, Program().iniModule.constData()).Text() + ": " + file;
}

// A routine that fails on a file at every key (a settings file on a full
// disk) is said once an episode, and its end once with the count.
rt::FailureEpisodes& iniFailures()
{
    static rt::FailureEpisodes episodes;
    return episodes;
}

// The step gets the file's full path. A FIFO or a folder at the name is
// said once while it stays there, not at every key read or written.
template <typename Step>
bool iniStep(const char* routine, const QByteArray& file, Step&& step)
{
    QString path;
    const auto episode = [&] { return routine + ('|' + (path.isEmpty() ? QString::fromLocal8Bit(file) : path)); };
    const bool done = RunStep([&] { step(path = IniFilePath(file)); }, [&] {
        // What was asked (a value that would break the file) is said each time.
        const rt::HandledError& e = rt::Err();
        const bool disk = rt::IsDiskFailure(e.number);
        if (disk && !iniFailures().Failed(episode(), QByteArray::number(e.number) + e.description))
            return;
        if (path.isEmpty() || FailureLineDue(path))
            LogError(iniErrorText(routine, file)
                     + (disk ? "; its repeats are counted, and a line says when it is done again" : ""));
    });
    if (!done)
        return false;
    RegularAgain(path);
    if (const qint64 failed = iniFailures().Done(episode()))
        LogMessageToErrorFile(routine + (": " + file) + " is done again, after it failed " + QByteArray::number(failed)
                              + (failed == 1 ? " time" : " times"));
    return true;
}

// A write that found its folder held by another process past the wait went
// on without its turn (rt::FolderLock); that is said once, until the lock
// is found free again.
void reportFoldersHeld()
{
    // A wait that ran out later, on the loop, is said then.
    static const bool hooked = (rt::FolderLock::SetFoundHeldReport(reportFoldersHeld), true);
    (void)hooked;
    for (const QString& folder : rt::FolderLock::TakeFoundHeld())
        LogMessageToErrorFile(rt::PathBytes(folder) + " is held locked by another process: settings files in it are "
                              "written without their turn while it holds on");
}
// A file that cannot be read reads as a missing one, never as a file of
// empty values: an empty channel or switch would mean 0. The bytes, when
// given, were read by the caller.
QByteArray readIni(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                   const QByteArray& file, const QByteArray* bytes)
{
    QByteArray value = defaultValue;
    iniStep("ReadFromIniFile", file, [&](const QString& path) {
        QList<int> malformed;
        value = bytes ? profile::GetProfileStringOf(*bytes, section, key, defaultValue, ReadBufferSize, path, &malformed)
                      : profile::GetPrivateProfileString(section, key, defaultValue, ReadBufferSize, path, &malformed);
        reportMalformedLines(path, file, malformed);
    });
    return value;
}
} // namespace

// The path helper roots "KVNMan.ini" and "\Temp\Current.Nwm" alike in the
// program folder, with one separator between.
QString IniFilePath(const QByteArray& file) { return rt::ResolvePath(file); }

QByteArray ReadFromIniFile(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                           const QByteArray& file)
{
    return readIni(section, key, defaultValue, file, nullptr);
}

QByteArray ReadFromIniText(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                           const QByteArray& file, const QByteArray& bytes)
{
    return readIni(section, key, defaultValue, file, &bytes);
}

void WriteToIniFile(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                    const QByteArray& file)
{
    iniStep("WriteToIniFile", file,
        [&](const QString& path) { profile::WritePrivateProfileString(section, key, value, path); });
    reportFoldersHeld();
}

void WriteToIniFileOrFail(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                          const QByteArray& file)
{
    const auto said = qScopeGuard([] { reportFoldersHeld(); });
    profile::WritePrivateProfileString(section, key, value, IniFilePath(file));
}

bool WriteToIniFileKeys(const QByteArray& section, const QList<QPair<QByteArray, QByteArray>>& keys,
                        const QByteArray& file, const QList<QByteArray>& removed)
{
    const bool written = iniStep("WriteToIniFile", file,
        [&](const QString& path) { profile::WritePrivateProfileKeys(section, keys, path, removed); });
    reportFoldersHeld();
    return written;
}

void RemoveIniSection(const QByteArray& section, const QByteArray& file)
{
    iniStep("WriteToIniFile", file,
        [&](const QString& path) { profile::RemovePrivateProfileSection(section, path); });
}

bool StartFileThere(const QByteArray& file, const QByteArray& without)
{
    const QString path = IniFilePath(file);
    if (rt::FileExists(path))
        return true;
    const QByteArray notRegular = rt::NotRegularFile(path, "not read");
    LogMessageToErrorFile((notRegular.isEmpty() ? rt::PathBytes(path) + " is not there" : notRegular) + "; " + without);
    return false;
}
