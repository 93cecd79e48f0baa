/*
 * Builds the shared wording for settings whose values fall outside a range, and reads a setting's
 * text as a number. Each "not wholly a number" line is said once per process, tracked in one
 * static set that ForgetSaidSettings empties.
 */
#include "common/SettingRange.h"

#include "common/ErrorFile.h"
#include "platform/runtime/Numeric.h"

#include <QSet>

QByteArray OutOfRangeLine(const QByteArray& procedure, const QByteArray& file, const QByteArray& section,
                          const QByteArray& key, const QByteArray& value, qint64 lo, qint64 hi, qint64 used)
{
    return procedure + ": " + file + " [" + section + "] " + key + " = \"" + value + "\" is outside "
        + QByteArray::number(lo) + " to " + QByteArray::number(hi) + "; " + QByteArray::number(used) + " used";
}

namespace {
// Settings are read again at every save of a set-up window: the same text is
// said once.
QSet<QByteArray>& said()
{
    static QSet<QByteArray> lines;
    return lines;
}
} // namespace

void ForgetSaidSettings() { said().clear(); }

double SettingNumber(const QByteArray& file, const QByteArray& section, const QByteArray& key, const QByteArray& text)
{
    const double value = rt::Val(text);
    // A blank text such as "  " also returns its value with no line.
    if (rt::IsNumeric(text) || text.trimmed().isEmpty())
        return value;
    const QByteArray line = file + " [" + section + "] " + key + " = \"" + text + "\" is not wholly a number; "
        + QByteArray::number(value) + " taken";
    // The whole line is the key, so a different text for the same key is said again.
    if (!said().contains(line)) {
        said().insert(line);
        SayEverywhere(line);
    }
    return value;
}
