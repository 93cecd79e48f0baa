#include "common/SettingRange.h"

QByteArray OutOfRangeLine(const QByteArray& procedure, const QByteArray& file, const QByteArray& section,
                          const QByteArray& key, const QByteArray& value, qint64 lo, qint64 hi, qint64 used)
{
    return procedure + ": " + file + " [" + section + "] " + key + " = \"" + value + "\" is outside "
        + QByteArray::number(lo) + " to " + QByteArray::number(hi) + "; " + QByteArray::number(used) + " used";
}
