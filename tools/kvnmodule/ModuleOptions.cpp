/*
 * Reads the simulator's command line into ModuleOptions. ParseOptions walks the arguments after
 * the program name: a word without a leading "-" must pass ModuleScript::LineProblem and is kept
 * as a script line, flags set booleans, and value options take the next argument and check its
 * range. The first problem ends parsing with a reason in error. ParseNodeList turns "1..4,7"-style
 * lists into node numbers and is used for --modules.
 */
#include "ModuleOptions.h"

#include "ModuleScript.h"

#include <QSet>

namespace kvnmodule {

namespace {

// Highest node number a list may name.
constexpr qint32 LastNode = 65535;
// Most nodes one list may expand to.
constexpr int MostModules = 1024;

// True only when the whole text is an integer from low to high; "70000" fails for a port and "12x"
// fails toInt. value is written even on failure.
bool wholeNumber(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

} // namespace

// "1..3,7" splits at commas into "1..3" and "7"; the first gives 1, 2, 3 and the second 7. On any
// failure nodes stays as it was.
bool ParseNodeList(const QByteArray& text, QList<qint32>& nodes)
{
    QList<qint32> out;
    QSet<qint32> seen;
    for (const QByteArray& part : text.split(',')) {
        // "1.3" gives two parts and "1...3" four, so both are refused; an empty part fails toInt
        // below.
        const QList<QByteArray> ends = part.split('.');
        // "a" or "a..b": splitting at "." gives one part or three with an empty middle
        if (!(ends.size() == 1 || (ends.size() == 3 && ends[1].isEmpty())))
            return false;
        bool okFirst = false, okLast = false;
        // For a single number, first and last are the same part; blanks around each number are
        // trimmed, so " 2 .. 5 " reads as 2 to 5.
        const qint32 first = ends.first().trimmed().toInt(&okFirst);
        const qint32 last = ends.last().trimmed().toInt(&okLast);
        // Covers zero, reversed ranges such as "5..2" and nodes above 65535.
        if (!okFirst || !okLast || first < 1 || last > LastNode || first > last)
            return false;
        for (qint32 node = first; node <= last; ++node) {
            // Duplicates are refused across parts too: "1..3,2" fails when 2 comes again; the cap
            // counts every node expanded, not parts.
            if (seen.contains(node) || out.size() >= MostModules)
                return false;
            seen.insert(node);
            out.append(node);
        }
    }
    // Written only after every part has passed.
    nodes = out;
    return !nodes.isEmpty();
}

QByteArray Usage()
{
    return "Usage: kvnmodule [options] [script line ...]\n"
           "Plays KVN field modules against Brennor over TCP (docs/kvnmodule.md).\n"
           "\n"
           "  --host ADDRESS    Brennor's address (127.0.0.1)\n"
           "  --port N          Brennor's base port, or the next one (1471)\n"
           "  --modules LIST    node numbers to play: 1..4, 1,3,5 (1)\n"
           "  --serial TEXT     serial number of every module (KVNSIM<node>)\n"
           "  --panel CODE      panel type code (HV)\n"
           "  --listen N        take attention calls: module k listens on N + k; 0 for free ports\n"
           "  --answer MODE     accept, refuse, silent, disconnect or garbage (accept)\n"
           "  --first-id N      first message identifier, 1 to 32000 (1)\n"
           "  --wait-acks       a module sends its next event (EVT) only once the last one is\n"
           "                    acknowledged; those asked for meanwhile wait (HELD lines)\n"
           "  --discovery PORT  the first module is in discovery mode on this UDP port (no TCP\n"
           "                    until it is restarted)\n"
           "  --udp-address A   the address discovery listens on (0.0.0.0)\n"
           "  --announce-to A   where announcements go (255.255.255.255)\n"
           "  --script FILE     script lines from the file; - for standard input\n"
           "  --quit-after S    end after S seconds\n"
           "  --stay            keep answering after the script has ended\n"
           "  -h, --help        this text\n"
           "  --version         the version\n"
           "\n"
           "Script lines (one a line, also as arguments), TARGET a node or all:\n"
           "  poll TARGET                    send TARGET TYPE [FIELD ...]\n"
           "  answer MODE [TARGET]           connect [TARGET]       disconnect [TARGET]\n"
           "  expect NODE TYPE [SECONDS]     wait SECONDS           quit\n"
           "and more in docs/kvnmodule.md.\n"
           "Without script lines or --script the script comes from standard input.\n"
           "Anything else on the command line is refused (status 2) before a module connects.\n";
}

bool ParseOptions(const QStringList& arguments, ModuleOptions& options, QString& error)
{
    SimulatorSettings& s = options.simulator;
    // Index 0 is the program name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString option = arguments[i];
        // Any word with a leading "-" is an option; a lone "-" is refused as unknown unless it is
        // the value of --script.
        if (!option.startsWith('-')) {
            const QByteArray line = option.toLocal8Bit();
            // Only the verb and the argument count are checked here; values such as node numbers
            // are checked when the line runs.
            if (const QByteArray problem = ModuleScript::LineProblem(line); !problem.isEmpty()) {
                error = "\"" + option + "\" is no option and no script line (" + QString::fromLocal8Bit(problem) + ")";
                return false;
            }
            // Command-line script lines keep their order.
            options.commands.append(line);
            continue;
        }
        if (option == "--stay") {
            options.stay = true;
            continue;
        }
        if (option == "--wait-acks") {
            s.waitForAcks = true;
            continue;
        }
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--version") {
            options.version = true;
            continue;
        }
        static const QStringList valueOptions = {"--host",      "--port",          "--modules",     "--serial",
                                                 "--panel",     "--listen",        "--answer",      "--first-id",
                                                 "--discovery", "--udp-address",   "--announce-to", "--script",
                                                 "--quit-after"};
        // Checked before the value so that an unknown option is reported as unknown, not as
        // missing a value.
        if (!valueOptions.contains(option)) {
            error = "unknown option " + option;
            return false;
        }
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return false;
        }
        // The pre-increment consumes the value, so the loop goes on after it.
        const QString value = arguments[++i];
        int n = 0;
        bool ok = true;
        if (option == "--host") {
            s.host = value.toLatin1();
        } else if (option == "--port") {
            // wholeNumber writes straight into the settings; a bad value still ends parsing below.
            ok = wholeNumber(value, 1, 65535, s.port);
        } else if (option == "--modules") {
            // The node list is replaced only when the whole list parses.
            ok = ParseNodeList(value.toLatin1(), s.nodes);
        } else if (option == "--serial") {
            s.serial = value.toLocal8Bit();
        } else if (option == "--panel") {
            s.panel = value.toLatin1();
        } else if (option == "--listen") {
            ok = wholeNumber(value, 0, 65535, s.listenPort);
        } else if (option == "--answer") {
            ok = ParseAnswerMode(value.toLatin1(), s.answer);
        } else if (option == "--first-id") {
            // Read through n and stored even when out of range; ok false still ends parsing.
            ok = wholeNumber(value, 1, 32000, n);
            s.firstId = n;
        } else if (option == "--discovery") {
            // Any port from 1 to 65535 turns discovery mode on.
            ok = wholeNumber(value, 1, 65535, options.discovery.port);
        } else if (option == "--udp-address") {
            options.discovery.address = value.toLatin1();
        } else if (option == "--announce-to") {
            options.discovery.announceTo = value.toLatin1();
        } else if (option == "--script") {
            options.scriptFile = value;
        } else if (option == "--quit-after") {
            // Fractions are allowed and 0 is taken; a negative value or a non-number is refused.
            options.quitAfter = value.toDouble(&ok);
            ok = ok && options.quitAfter >= 0;
        }
        // Every option's bad value gets the same message with the option and the text given.
        if (!ok) {
            error = "bad value for " + option + ": " + value;
            return false;
        }
    }
    // Help and version are only flagged here; the caller decides what to print.
    return true;
}

} // namespace kvnmodule
