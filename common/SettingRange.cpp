#include "common/SettingRange.h"

#include "common/ErrorFile.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"

#include <QSet>
#include <utility>

QByteArray OutOfRangeLine(const QByteArray& procedure, const QByteArray& file, const QByteArray& section,
                          const QByteArray& key, const QByteArray& value, qint64 lo, qint64 hi, qint64 used)
{
    return procedure + ": " + file + " [" + section + "] " + key + " = \"" + value + "\" is outside "
        + QByteArray::number(lo) + " to " + QByteArray::number(hi) + "; " + QByteArray::number(used) + " used";
}

double SettingNumber(const QByteArray& file, const QByteArray& section, const QByteArray& key, const QByteArray& text)
{
    const double value = rt::Val(text);
    if (rt::IsNumeric(text) || text.trimmed().isEmpty())
        return value;
    // Settings are read again at every save of a set-up window: the same
    // text is said once to each error file (another program folder hears
    // it anew).
    static QSet<QByteArray> said;
    static QString saidTo;
    const QString errorFile = rt::ResolvePath(Program().errorFile);
    if (std::exchange(saidTo, errorFile) != errorFile)
        said.clear();
    const QByteArray line = file + " [" + section + "] " + key + " = \"" + text + "\" is not wholly a number; "
        + QByteArray::number(value) + " taken";
    if (!said.contains(line)) {
        said.insert(line);
        LogMessageToErrorFile(line);
        SayOnStandardError(line);
    }
    return value;
}
