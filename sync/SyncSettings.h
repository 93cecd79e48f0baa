#pragma once
// Orlaine's settings file sync.ini: the test address, the five options and
// the site's FTP log-in.
#include <QByteArray>
#include <array>

inline constexpr char SyncIniFile[] = "sync.ini";
inline constexpr char DefaultTestAddress[] = "127.0.0.1";
inline constexpr char FtpTraceFile[] = "\\System\\ZEKSftp.log";

// The option boxes of the service window, in box order; each box stores
// "0" or "1" under its key in [Options].
struct OptionBox {
    const char* caption;
    const char* key;
};
inline constexpr std::array<OptionBox, 5> OptionBoxes{{
    {"Extended Timeout", "ExtendedTimeout"},
    {"Verbose Logging", "VerboseLogging"},
    {"FTP Trace Logging", "FTPTraceLogging"},
    {"Limit Queue to 10 Days", "LimitQueue"},
    {"Extend Timeout Between Transfers", "ExtendTimeout"},
}};
enum OptionBoxNumber { ExtendedTimeoutBox, VerboseLoggingBox, FTPTraceLoggingBox, LimitQueueBox, ExtendTimeoutBox };

// The options in force. LimitQueue is kept and shown; nothing acts on it.
struct SyncOptions {
    bool ExtendedTimeout = false;
    bool VerboseLogging = false;
    bool FTPTraceLogging = false;
    bool LimitQueue = false;
    int TransferGap = 10; // seconds between upload attempts

    int FtpTimeoutMs() const { return ExtendedTimeout ? 25'000 : 5'000; }
};

// The ticks of the five boxes from [Options]; a value that is no whole
// number in range is reported under LoadCheckBoxes and shows clear.
std::array<bool, 5> LoadCheckBoxes();

// The options from [Options]; a missing file or key gives the defaults.
// TransferGap is 10 s only while "ExtendTimeout" reads exactly "0".
SyncOptions LoadOptions();

// A click of an option box: its key becomes "0" or "1".
void WriteOption(int box, bool ticked);

QByteArray ReadTestAddress();
void WriteTestAddress(const QByteArray& address);

// The site's FTP log-in, the same on every PC of the site. Both have
// built-in values that a site may replace; an empty value set in the file
// leaves the site without log-ins, made or accepted. A plain password found
// in sync.ini is sealed in place; the password is never logged or shown.
struct SiteCredentials {
    QByteArray FtpUser;
    QByteArray FtpPassword;
    bool IsSet() const { return !FtpUser.isEmpty() && !FtpPassword.isEmpty(); }
};
inline constexpr char DefaultFtpUser[] = "oduqbt";
inline constexpr char DefaultFtpPassword[] = "kq7";
SiteCredentials ReadSiteCredentials();

// Where the site's FTP servers listen: [FTP] Port (default 21, the same on
// every PC) and, for this PC's server, [FTP] ServerAddress (default empty:
// every address of the machine). A port that is no number from 1 to 65535
// is reported and gives 21.
inline constexpr quint16 DefaultFtpPort = 21;
quint16 ReadFtpPort();
QByteArray ReadServerAddress();
