/*
 * Appends one line with the time and revision to the debug log while Debug is on. The file is
 * removed first once it has grown past PXODebugLogLimit. The size check and the append run as two
 * separate guard calls, both reported under "LogMyStuff".
 */
#include "PXO_NWM/PXOLogs.h"

#include "PXO_NWM/PXOSettings.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"

#include <QFile>

void LogMyStuff(const QByteArray& text)
{
    // The switch is read on every call, so turning Debug on or off affects the very next line.
    if (PxoSettings().Debug == 0)
        return;
    const ReportingGuard guard = ReportingGuard::WithText("LogMyStuff");
    const QString path = rt::ResolvePath(PXODebugLogFile);
    guard([&] {
        if (rt::FileLength(path) > PXODebugLogLimit)
            QFile::remove(path);
    });
    guard([&] {
        rt::EnsureParentFolder(path);
        // A power cut may have left it ending in NUL bytes (rt::DropNulTailOnce).
        rt::DropNulTailOnce(path);
        // Program().revision is the value TandrelProgram sets. Each line ends in CR LF.
        rt::AppendToFile(path, rt::Format(rt::clock().Now(), "hh:mm:ss dd/mm/yy") + " : " + text + " - Rev."
                                   + QByteArray::number(Program().revision) + "\r\n");
    });
}
