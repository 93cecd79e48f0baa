#include "common/ProtectedSetting.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/durability/Replacements.h"
#include "platform/protect/DataProtection.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>

#include <optional>
#include <utility>

namespace {
// A missing key reads as this text, which no stored value can equal
// (a value never holds a line break).
constexpr char Missing[] = "\n";

struct Setting {
    QByteArray section;
    QByteArray key;
    QByteArray file;
    bool operator==(const Setting&) const = default;

    // A sealed value opens only under the key it was written to.
    QByteArray Purpose() const { return section + '/' + key; }
    ReportingGuard Guard() const { return ReportingGuard::WithText(Named()); }
    QByteArray Named() const { return "WriteProtectedSetting: [" + section + "] " + key + " of " + file; }
};

// Passwords set while the program serves (Replacements' background), until
// the machine key is on disk: the loop never waits for the key's syncs,
// and nothing is sealed with a key not yet safe. They are kept in memory
// only, read from here meanwhile, the newest of a setting winning; each is
// sealed and stored once the key is in place. A key that cannot be put in
// place stores none of them, and each is said; so is each still waiting
// when the program ends.
class WaitingForKey : public QObject {
public:
    WaitingForKey()
    {
        if (QCoreApplication::instance())
            moveToThread(QCoreApplication::instance()->thread());
    }

    void Store(const Setting& s, const QByteArray& password)
    {
        Forget(s);
        std::optional<QByteArray> sealed;
        if (!s.Guard()([&] { sealed = protect::ProtectWithKeyInPlace(password, s.Purpose()); }))
            return;
        if (sealed) {
            WriteToIniFile(s.section, s.key, ProtectedMark + *sealed, s.file);
            return;
        }
        waiting_.append({s, password});
        if (keyInFlight_)
            return;
        keyInFlight_ = true;
        protect::PutMachineKeyInPlace(this, [this](const QByteArray& failure) { keyPlaced(failure); });
    }
    std::optional<QByteArray> Waiting(const Setting& s) const
    {
        for (const auto& [setting, password] : waiting_)
            if (setting == s)
                return password;
        return std::nullopt;
    }
    void Forget(const Setting& s)
    {
        waiting_.removeIf([&](const auto& one) { return one.first == s; });
    }
    void SayLeft()
    {
        for (const auto& one : std::exchange(waiting_, {}))
            LogMessageToErrorFile(one.first.Named() + " is not stored: the program ended before the machine key was on disk");
    }

private:
    // A key replaced again and again under its name as it is put in place
    // is given up on after this many rounds.
    static constexpr int MostRounds = 3;

    void keyPlaced(const QByteArray& failure)
    {
        keyInFlight_ = false;
        const bool givenUp = failure.isEmpty() && ++rounds_ > MostRounds;
        for (const auto& [s, password] : std::exchange(waiting_, {})) {
            if (failure.isEmpty() && !givenUp)
                Store(s, password);
            else
                s.Guard()([&] {
                    rt::Raise(rt::ErrDeviceIO, (givenUp ? QByteArray("the machine key changed as it was put in place")
                                                        : failure)
                                                   + "; not stored");
                });
        }
        if (!keyInFlight_)
            rounds_ = 0;
    }

    QList<std::pair<Setting, QByteArray>> waiting_;
    bool keyInFlight_ = false;
    int rounds_ = 0;
};

bool inBackground() { return rt::InFlightReplacements().InBackground(); }

WaitingForKey& waitingForKey()
{
    // Never destroyed: a key's sync may come back as the program ends.
    static WaitingForKey* const waiting = new WaitingForKey;
    return *waiting;
}
} // namespace

bool IsProtectedValue(const QByteArray& stored) { return stored.startsWith(ProtectedMark); }

QByteArray ReadProtectedSetting(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                                const QByteArray& file)
{
    if (inBackground())
        if (const std::optional<QByteArray> waiting = waitingForKey().Waiting({section, key, file}))
            return *waiting;
    const QByteArray stored = ReadFromIniFile(section, key, Missing, file);
    if (stored == Missing)
        return defaultValue;
    if (!IsProtectedValue(stored))
        return stored;
    QByteArray password;
    ReportingGuard::WithText("ReadProtectedSetting: [" + section + "] " + key + " of " + file + " does not open")([&] {
        password = protect::Unprotect(stored.mid(sizeof ProtectedMark - 1), Setting{section, key, file}.Purpose());
    });
    return password;
}

void WriteProtectedSetting(const QByteArray& section, const QByteArray& key, const QByteArray& password,
                           const QByteArray& file)
{
    const Setting s{section, key, file};
    if (inBackground() && !password.isEmpty())
        return waitingForKey().Store(s, password);
    if (inBackground())
        waitingForKey().Forget(s);
    QByteArray stored;
    const bool sealed = s.Guard()([&] {
        if (!password.isEmpty())
            stored = ProtectedMark + protect::Protect(password, s.Purpose());
    });
    if (sealed)
        WriteToIniFile(section, key, stored, file);
}

void ProtectPlainSetting(const QByteArray& section, const QByteArray& key, const QByteArray& file)
{
    // A password waiting for the key is newer than the file's.
    if (inBackground() && waitingForKey().Waiting({section, key, file}))
        return;
    const QByteArray stored = ReadFromIniFile(section, key, Missing, file);
    if (stored == Missing || stored.isEmpty() || IsProtectedValue(stored))
        return;
    WriteProtectedSetting(section, key, stored, file);
}

void SayProtectedSettingsNotStored()
{
    if (inBackground())
        waitingForKey().SayLeft();
}
