#include "HostOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <cmath>

namespace zek1host {

namespace {

bool parseInt(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// "0=702", several of them separated by commas or in several options.
bool parseChannels(const QStringList& values, HostSettings& host, QString& error)
{
    static const QRegularExpression pair("^(-?\\d+)=(\\d+)$");
    for (const QString& value : values) {
        for (const QString& item : value.split(',', Qt::SkipEmptyParts)) {
            const auto m = pair.match(item.trimmed());
            int channel = 0, typeCode = 0;
            if (!m.hasMatch() || !parseInt(m.captured(1), -1, 32767, channel)
                || !parseInt(m.captured(2), 0, 32767, typeCode)) {
                error = "--channel wants CHANNEL=TYPE, for example 0=702; found \"" + item + '"';
                return false;
            }
            host.channels.append({static_cast<qint16>(channel), static_cast<qint16>(typeCode)});
        }
    }
    return true;
}

} // namespace

bool ParseOptions(const QStringList& arguments, HostOptions& options, QString& error)
{
    QCommandLineParser parser;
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
        "See docs/zek1host.md for the event lines it prints.");
    const QCommandLineOption home("home", "Program folder, made when missing (default: ZEK1_HOME).", "folder");
    const QCommandLineOption channel("channel", "CHANNEL=TYPE to register in Temp/Current.Nwm (default 0=702).",
                                     "pairs");
    const QCommandLineOption oem("oem", "OEM handle written to Oem.inf (default 0).", "n", "0");
    const QCommandLineOption pollMs("poll-ms", "Milliseconds between polls (default 250).", "ms", "250");
    const QCommandLineOption runName("run-name", "Host run name in Temp/Intercom.Zek.", "name", "ZEK1 Alarm Manager");
    const QCommandLineOption script("script", "Script file (default: standard input).", "file");
    const QCommandLineOption quitAfter("quit-after", "End after this many seconds.", "seconds");
    const QCommandLineOption quietPolls("quiet-polls", "Leave out POLL lines and the empty-ring replies.");
    parser.addOptions({home, channel, oem, pollMs, runName, script, quitAfter, quietPolls});
    parser.addHelpOption();
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet("help")) {
        options.help = parser.helpText();
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument \"" + parser.positionalArguments().first() + '"';
        return false;
    }
    HostSettings& host = options.host;
    const QString folder = parser.isSet(home) ? parser.value(home) : qEnvironmentVariable("ZEK1_HOME");
    if (folder.isEmpty()) {
        error = "no program folder: give --home or set ZEK1_HOME";
        return false;
    }
    host.home = QDir(folder).absolutePath();
    if (!parseChannels(parser.values(channel), host, error))
        return false;
    if (host.channels.isEmpty())
        host.channels.append({0, 702});
    int n = 0;
    if (!parseInt(parser.value(oem), -32768, 32767, n)) {
        error = "--oem wants a whole number from -32768 to 32767";
        return false;
    }
    host.oem = static_cast<qint16>(n);
    if (!parseInt(parser.value(pollMs), 10, 3600000, host.pollMs)) {
        error = "--poll-ms wants a whole number from 10 to 3600000";
        return false;
    }
    host.runName = parser.value(runName).toLocal8Bit();
    host.quietPolls = parser.isSet(quietPolls);
    options.scriptFile = parser.value(script);
    if (parser.isSet(quitAfter)) {
        bool ok = false;
        options.quitAfter = parser.value(quitAfter).toDouble(&ok);
        if (!ok || !std::isfinite(options.quitAfter) || options.quitAfter < 0 || options.quitAfter > 2000000) {
            error = "--quit-after wants a number of seconds from 0 to 2000000";
            return false;
        }
    }
    return true;
}

} // namespace zek1host
