/*
 * Reads and writes sync.ini: the five option keys under [Options], the test address, the site's
 * FTP log-in, the port and the server address. Each option is read in its own ReportingGuard step,
 * so a bad value is reported under the loading function's name. The port check reports a bad value
 * and then gives the default.
 */
#include "sync/SyncSettings.h"

#include "common/ErrorHandling.h"
#include "common/ProtectedSetting.h"
#include "common/SettingRange.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"

namespace {
constexpr char OptionsSection[] = "Options";
constexpr char SubsModule[] = "OrlaineSubs";

// A missing key reads as "0", so every option defaults to off.
QByteArray readOption(int box) { return ReadFromIniFile(OptionsSection, OptionBoxes[box].key, "0", SyncIniFile); }

// The number an option's text starts with.
double optionNumber(int box)
{
    return SettingNumber(SyncIniFile, OptionsSection, OptionBoxes[box].key, readOption(box));
}

// An option is on when the number its text starts with, rounded, is not 0.
bool optionIsOn(int box) { return rt::RoundHalfEven(optionNumber(box)) != 0; }
} // namespace

std::array<bool, 5> LoadCheckBoxes()
{
    std::array<bool, 5> ticked{};
    const ReportingGuard step("LoadCheckBoxes", Container::Module, SubsModule);
    for (int box = 0; box < int(OptionBoxes.size()); ++box)
        step([&] { ticked[box] = rt::CInt(optionNumber(box)) != 0; });
    return ticked;
}

SyncOptions LoadOptions()
{
    SyncOptions options;
    const ReportingGuard step("LoadOptions", Container::Module, SubsModule);
    step([&] { options.ExtendedTimeout = optionIsOn(ExtendedTimeoutBox); });
    step([&] { options.VerboseLogging = optionIsOn(VerboseLoggingBox); });
    step([&] { options.FTPTraceLogging = optionIsOn(FTPTraceLoggingBox); });
    step([&] { options.LimitQueue = optionIsOn(LimitQueueBox); });
    // The raw text is compared, not its number: "00" or "0.0" give a 60 s gap although optionIsOn
    // would read them as off.
    step([&] { options.TransferGap = readOption(ExtendTimeoutBox) == "0" ? 10 : 60; });
    return options;
}

void WriteOption(int box, bool ticked)
{
    WriteToIniFile(OptionsSection, OptionBoxes[box].key, ticked ? "1" : "0", SyncIniFile);
}

QByteArray ReadTestAddress() { return ReadFromIniFile("Test", "IP", DefaultTestAddress, SyncIniFile); }

void WriteTestAddress(const QByteArray& address) { WriteToIniFile("Test", "IP", address, SyncIniFile); }

SiteCredentials ReadSiteCredentials()
{
    // A plain password is sealed first, so the read below meets only the sealed form.
    ProtectPlainSetting("FTP", "FtpPassword", SyncIniFile);
    return {ReadFromIniFile("FTP", "FtpUser", DefaultFtpUser, SyncIniFile),
            ReadProtectedSetting("FTP", "FtpPassword", DefaultFtpPassword, SyncIniFile)};
}

quint16 ReadFtpPort()
{
    const QByteArray text = ReadFromIniFile("FTP", "Port", QByteArray::number(DefaultFtpPort), SyncIniFile);
    bool ok = false;
    // Spaces around the number are trimmed, so " 2121 " gives 2121. "0", "70000" or "21a" fall
    // through to the report below.
    const uint port = text.trimmed().toUInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        return quint16(port);
    ReportingGuard::WithText("ReadFtpPort: [FTP] Port=" + text + " of sync.ini is no port; 21 is used")(
        [] { rt::Raise(rt::ErrOverflow); });
    return DefaultFtpPort;
}

QByteArray ReadServerAddress() { return ReadFromIniFile("FTP", "ServerAddress", "", SyncIniFile); }
