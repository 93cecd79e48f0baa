/*
 * Turns the simulator's command line into HostOptions, stopping at the first value it refuses and
 * putting the reason in error. describe gives a fresh QCommandLineParser the same options and
 * description each time, so the usage text from HostUsage and --help matches what ParseOptions
 * accepts. Help and version are answered before anything else is checked, so they need no program
 * folder. Otherwise the folder, channels, OEM handle, poll interval, run name, script file and
 * quit time are read in that order into options.host and options.
 */
#include "HostOptions.h"

#include "ToolCommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <cmath>

namespace zek1host {

namespace {

// Bounds are inclusive: with 10 to 3600000, "10" passes and "9" fails. value is written even when
// the check fails, and it is 0 for text that is not a whole number.
bool parseInt(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// "0=702", several of them separated by commas or in several options.
bool parseChannels(const QStringList& values, HostSettings& host, QString& error)
{
    // Only the channel may carry a minus. Each item is trimmed at its ends but not around "=", so
    // " 3=5" passes and "3= 5" does not. Both ranges fit qint16, so the casts below keep the
    // values.
    static const QRegularExpression pair("^(-?\\d+)=(\\d+)$");
    for (const QString& value : values) {
        // SkipEmptyParts lets "0=702,,3=5," through as two pairs.
        for (const QString& item : value.split(',', Qt::SkipEmptyParts)) {
            const auto m = pair.match(item.trimmed());
            int channel = 0, typeCode = 0;
            if (!m.hasMatch() || !parseInt(m.captured(1), -1, 32767, channel)
                || !parseInt(m.captured(2), 0, 32767, typeCode)) {
                // Pairs read before the bad item stay appended, but ParseOptions returns false
                // straight after.
                error = "--channel wants CHANNEL=TYPE, for example 0=702; found \"" + item + '"';
                return false;
            }
            host.channels.append({static_cast<qint16>(channel), static_cast<qint16>(typeCode)});
        }
    }
    return true;
}

const QCommandLineOption Home("home", "Program folder, made when missing (default: ZEK1_HOME).", "folder");
const QCommandLineOption Channel("channel", "CHANNEL=TYPE to register in Temp/Current.Nwm (default 0=702).", "pairs");
// Oem, PollMs and RunName carry default values, so value() returns them when the option is absent.
// Home, Channel, Script and QuitAfter have none, so they are read through isSet or values().
const QCommandLineOption Oem("oem", "OEM handle written to Oem.inf (default 0).", "n", "0");
const QCommandLineOption PollMs("poll-ms", "Milliseconds between polls (default 250).", "ms", "250");
const QCommandLineOption RunName("run-name", "Host run name in Temp/Intercom.Zek.", "name", "ZEK1 Alarm Manager");
const QCommandLineOption Script("script", "Script file (default: standard input).", "file");
const QCommandLineOption QuitAfter("quit-after", "End after this many seconds.", "seconds");
const QCommandLineOption QuietPolls("quiet-polls", "Leave out POLL lines and the empty-ring replies.");
const QCommandLineOption Version("version", "Shows the version and ends.");

void describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        "Acts as the ZEK1 host for the network managers.\n"
        "\n"
        "Script commands, one a line, from --script or standard input (# starts a comment):\n"
        "  send <ch> <text>      writes the text into channel ch's item\n"
        "  mtx <ch> <records>    writes a command file Temp/Cmd<n>.mtx and sends MTX: with its path;\n"
        "                        records are key=value fields (action, input, switch, p1..p6, sub,\n"
        "                        node, s0..s32, text1..text3), records separated by \";\"\n"
        "  init <ch>             writes NWM:INIT into the transmit label of channel ch\n"
        "  silent <seconds>      sends nothing for that long\n"
        "  wait <seconds>        runs the next line after that long\n"
        "  quit                  ends the program\n"
        "See docs/zek1host.md for the event lines it prints. Anything else on the\n"
        "command line is refused (status 2) before the folder is made or served.");
    parser.addOptions({Home, Channel, Oem, PollMs, RunName, Script, QuitAfter, QuietPolls, Version});
    parser.addHelpOption();
}

} // namespace

QByteArray HostUsage()
{
    QCommandLineParser parser;
    describe(parser);
    return tooltext::ParserUsage(parser, "zek1host");
}

bool ParseOptions(const QStringList& arguments, HostOptions& options, QString& error)
{
    QCommandLineParser parser;
    describe(parser);
    QByteArray refused;
    if (!tooltext::ParseOptionsOnly(parser, arguments, refused)) {
        error = QString::fromLocal8Bit(refused);
        return false;
    }
    if (parser.isSet("help") || parser.isSet("help-all")) {
        options.help = QString::fromLocal8Bit(tooltext::ParserUsage(parser, "zek1host"));
        return true;
    }
    if (parser.isSet(Version)) {
        options.version = true;
        return true;
    }
    HostSettings& host = options.host;
    // --home takes precedence over ZEK1_HOME. An empty --home value reaches the same error as an
    // unset variable.
    const QString folder = parser.isSet(Home) ? parser.value(Home) : qEnvironmentVariable("ZEK1_HOME");
    if (folder.isEmpty()) {
        error = "no program folder: give --home or set ZEK1_HOME";
        return false;
    }
    // A relative folder is made absolute against the current directory at parse time.
    host.home = QDir(folder).absolutePath();
    if (!parseChannels(parser.values(Channel), host, error))
        return false;
    // The default pair is used only when no --channel gave any. Given pairs replace it rather than
    // adding to it.
    if (host.channels.isEmpty())
        host.channels.append({0, 702});
    int n = 0;
    if (!parseInt(parser.value(Oem), -32768, 32767, n)) {
        error = "--oem wants a whole number from -32768 to 32767";
        return false;
    }
    host.oem = static_cast<qint16>(n);
    if (!parseInt(parser.value(PollMs), 10, 3600000, host.pollMs)) {
        error = "--poll-ms wants a whole number from 10 to 3600000";
        return false;
    }
    host.runName = parser.value(RunName).toLocal8Bit();
    host.quietPolls = parser.isSet(QuietPolls);
    options.scriptFile = parser.value(Script);
    if (parser.isSet(QuitAfter)) {
        bool ok = false;
        options.quitAfter = parser.value(QuitAfter).toDouble(&ok);
        if (!ok || !std::isfinite(options.quitAfter) || options.quitAfter < 0 || options.quitAfter > 2000000) {
            error = "--quit-after wants a number of seconds from 0 to 2000000";
            return false;
        }
    }
    return true;
}

} // namespace zek1host
