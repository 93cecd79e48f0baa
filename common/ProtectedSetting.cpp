#include "common/ProtectedSetting.h"

#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/protect/DataProtection.h"

namespace {
// A sealed value opens only under the key it was written to.
QByteArray purposeOf(const QByteArray& section, const QByteArray& key) { return section + '/' + key; }

// A missing key reads as this text, which no stored value can equal
// (a value never holds a line break).
constexpr char Missing[] = "\n";
} // namespace

bool IsProtectedValue(const QByteArray& stored) { return stored.startsWith(ProtectedMark); }

QByteArray ReadProtectedSetting(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                                const QByteArray& file)
{
    const QByteArray stored = ReadFromIniFile(section, key, Missing, file);
    if (stored == Missing)
        return defaultValue;
    if (!IsProtectedValue(stored))
        return stored;
    QByteArray password;
    ReportingGuard::WithText("ReadProtectedSetting: [" + section + "] " + key + " of " + file + " does not open")([&] {
        password = protect::Unprotect(stored.mid(sizeof ProtectedMark - 1), purposeOf(section, key));
    });
    return password;
}

void WriteProtectedSetting(const QByteArray& section, const QByteArray& key, const QByteArray& password,
                           const QByteArray& file)
{
    QByteArray stored;
    const bool sealed = ReportingGuard::WithText("WriteProtectedSetting: [" + section + "] " + key + " of " + file)([&] {
        if (!password.isEmpty())
            stored = ProtectedMark + protect::Protect(password, purposeOf(section, key));
    });
    if (sealed)
        WriteToIniFile(section, key, stored, file);
}

void ProtectPlainSetting(const QByteArray& section, const QByteArray& key, const QByteArray& file)
{
    const QByteArray stored = ReadFromIniFile(section, key, Missing, file);
    if (stored == Missing || stored.isEmpty() || IsProtectedValue(stored))
        return;
    WriteProtectedSetting(section, key, stored, file);
}
