/*
 * Loads DAVUdi.ini into the one EmailSettingsData that EmailSettings() returns, and provides the
 * set-up window's server check and number-box clamp. Text keys are read as they stand.
 * Whole-number keys go through SettingNumber, are converted to the setting's width and are then
 * clamped to a range, with a line in the error file whenever the default or a bound replaces the
 * stored value. The password is sealed in the file before it is read. LoadEMLNWMData ends by
 * calling EnableEmailLogs, after every setting, Debug included, has its new value.
 */
#include "EML_NWM/EMLSettings.h"

#include "EML_NWM/SmtpSendEngine.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "common/ProtectedSetting.h"
#include "common/SettingRange.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct Key {
    const char* section;
    const char* key;
    const char* defaultValue;
};

// Built on first use and shared by every read of a load, so each load error is reported under
// LoadEMLNWMData.
const ReportingGuard& loadGuard()
{
    static const ReportingGuard guard("LoadEMLNWMData", Container::Module, "EMLNetManagerSubs", true);
    return guard;
}

// The file, section, key and value part of an error line, e.g. DAVUdi.ini [Email] MaxQSize = "0".
QByteArray describe(const Key& k, const QByteArray& value)
{
    return QByteArray(EMLSettingsFile) + " [" + k.section + "] " + k.key + " = \"" + value + "\"";
}

// One key into a whole-number setting by the numeric reading rule, kept
// within [lo, hi]. A value beyond its width gets an error line and the
// default; one outside the range a line and the nearest bound.
template <typename T>
void readWhole(const Key& k, T& setting, qint64 lo = std::numeric_limits<T>::min(),
               qint64 hi = std::numeric_limits<T>::max())
{
    QByteArray value;
    loadGuard()([&] { value = ReadFromIniFile(k.section, k.key, k.defaultValue, EMLSettingsFile); });
    // The default converted once; it stands when the stored value cannot be converted.
    const T fallback = T(rt::Val(k.defaultValue));
    T whole = fallback;
    RunStep(
        [&] {
            const double number = SettingNumber(EMLSettingsFile, k.section, k.key, value);
            // A 2-byte setting is converted with CInt and a wider one with CLng; the second lambda
            // is the one that logs a value that cannot be converted, and whole then keeps the
            // default.
            whole = sizeof(T) == 2 ? T(rt::CInt(number)) : T(rt::CLng(number));
        },
        [&] {
            LogError(loadGuard().Text() + ": " + describe(k, value) + " is no whole number of its size; "
                     + QByteArray::number(fallback) + " used");
        });
    // Clamped in qint64 so the bounds compare without wrapping: a MaxQSize of 0 becomes 8 with a
    // line, while settings given no range keep any value of their width.
    const T kept = T(std::clamp<qint64>(whole, lo, hi));
    if (kept != whole)
        LogMessageToErrorFile(OutOfRangeLine("LoadEMLNWMData", EMLSettingsFile, k.section, k.key, value, lo, hi, kept));
    setting = kept;
}

void readText(const Key& k, QByteArray& setting)
{
    loadGuard()([&] { setting = ReadFromIniFile(k.section, k.key, k.defaultValue, EMLSettingsFile); });
}

// A password an older or hand-written file holds in the clear is sealed
// in the file at once; the program keeps it in memory only.
void loadPassword(QByteArray& password)
{
    // Sealing comes first so the read that follows always finds the protected form.
    loadGuard()([&] { ProtectPlainSetting("Email", "Password", EMLSettingsFile); });
    password = ReadProtectedSetting("Email", "Password", "", EMLSettingsFile);
}

bool beginsWith(const QByteArray& text, const char* start) { return rt::UCase(text).startsWith(start); }

} // namespace

// A function-local static: created on the first call and holding zeros and empty texts until the
// first load.
EmailSettingsData& EmailSettings()
{
    static EmailSettingsData settings;
    return settings;
}

void LoadEMLNWMData()
{
    EmailSettingsData& s = EmailSettings();
    readWhole({"SetUp", "ZekAddress", "0"}, s.NodeBase, 0, 2047);
    readWhole({"Setup", "Debug", "0"}, s.Debug);
    readText({"Email", "SMTPServer", ""}, s.SMTPServer);
    readText({"Email", "loginName", ""}, s.LoginName);
    loadPassword(s.Password);
    readText({"Email", "From", ""}, s.From);
    readWhole({"Email", "SMTPPort", "25"}, s.SMTPPort, 1, 65535);
    readWhole({"Email", "Multiple", "0"}, s.Multiple, 0, 30);
    readWhole({"Email", "GridLines", "1"}, s.GridLines);
    readWhole({"Email", "MaxQSize", "64"}, s.MaxQSize, 8, 256);
    readText({"Email", "Footer", ""}, s.Footer);
    readWhole({"Email", "SmtpTimeout", "5"}, s.SmtpTimeout, 2, 30);
    readWhole({"Email", "SMTPAuthorisation", "1"}, s.SMTPAuthorisation);
    readWhole({"Email", "TLSPrivacy", "1"}, s.TLSPrivacy);
    readWhole({"Email", "AddClassification", "0"}, s.AddClassification);
    readText({"Email", "TrustedCAFile", ""}, s.TrustedCAFile);
    // Set whatever the file's EmailServer key holds.
    s.EmailServer = "SMTP";
    EnableEmailLogs();
}

void StoreEmailPassword(const QByteArray& password)
{
    WriteProtectedSetting("Email", "Password", password, EMLSettingsFile);
}

bool ValidatePop3Settings() { return true; }

bool ValidateSMTPSettings()
{
    bool usable = false;
    ReportingGuard("ValidateSMTPSettings", Container::Module, "EMLNetManagerSubs", true)([&] {
        const EmailSettingsData& s = EmailSettings();
        const QByteArray& server = s.SMTPServer;
        // An empty server leaves the result false.
        if (server.isEmpty())
            return;
        // A leading digit means the text must be a full dotted address, so "10MAIL" fails;
        // otherwise the name test applies, so "MAILHOST" passes.
        const bool dotted = server[0] >= '0' && server[0] <= '9';
        const bool named = beginsWith(server, "SMTP") || beginsWith(server, "MAIL") || beginsWith(server, "EXCHANGE")
            || rt::UCase(server).endsWith("LOCAL");
        usable = (dotted ? IsItDotNotation(server) : named) && s.SMTPPort >= 1 && s.SMTPPort <= 65535;
    });
    return usable;
}

QByteArray FixTextBoxValue(const QByteArray& text, qint32 min, qint32 max)
{
    QByteArray result = text;
    ReportingGuard("FixTextBoxValue", Container::Module, "EMLNetManagerSubs", true)([&] {
        // Val reads the leading number, rounded half to even: with bounds 8 to 256, "300" gives
        // "256", "abc" reads as 0 and gives "8", and a number beyond 32 bits is taken as 0 before
        // clamping.
        const double number = rt::RoundHalfEven(rt::Val(text));
        const bool fits = number >= std::numeric_limits<qint32>::min() && number <= std::numeric_limits<qint32>::max();
        const qint32 value = fits ? qint32(number) : 0;
        const qint32 clamped = std::clamp(value, min, max);
        if (clamped != value)
            result = QByteArray::number(clamped);
    });
    return result;
}
