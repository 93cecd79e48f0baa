/*
 * Defines the pxonode command line: one set of option objects fills a parser both for the usage
 * text and for parsing. ParseNodeOptions refuses stray words and unknown options, answers --help
 * with the usage text and --version with a flag, and otherwise checks every value before storing
 * the converted ones.
 */
#include "NodeOptions.h"

#include "ToolCommandLine.h"

#include <QCommandLineParser>

namespace pxonode {

namespace {

// These defaults are what the parser gives for an absent option; --listen has none, so it is used
// only when given.
const QCommandLineOption Server("server", "Tandrel's address (default 127.0.0.1).", "address", "127.0.0.1");
const QCommandLineOption Port("port", "Tandrel's node port (default 1001).", "port", "1001");
const QCommandLineOption Nodes("nodes", "The nodes' own addresses, comma-separated.", "list", "127.0.0.2");
const QCommandLineOption Listen("listen", "Each node serves this port on its address for output frames.", "port");
const QCommandLineOption Answer("answer", "accept (default), silent, refuse or hang: how output frames are answered.",
                                "mode", "accept");
const QCommandLineOption Delay("delay", "Milliseconds before each answer (default 0).", "ms", "0");
const QCommandLineOption FirstId("first-id", "The first message identifier, 1 to 32000 (default 1).", "n", "1");
const QCommandLineOption NoConnect("no-connect", "Leave the nodes unconnected until the script connects them.");
const QCommandLineOption Version("version", "Shows the version and ends.");

void describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription("Plays PXO nodes against Tandrel (docs/pxonode.md); the script comes from\n"
                                     "standard input. Anything else on the command line is refused (status 2)\n"
                                     "before a node connects or listens.");
    parser.addOptions({Server, Port, Nodes, Listen, Answer, Delay, FirstId, NoConnect, Version});
    parser.addHelpOption();
}

// value is written even when out of range; a non-number fails through ok, and "70000" for a port
// fails the upper bound.
bool wholeNumber(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// The values, once the words are known to be options.
bool readValues(const QCommandLineParser& parser, NodeOptions& options, QByteArray& error)
{
    options.server = QHostAddress(parser.value(Server));
    int port = 0, listen = 0, first = 0;
    const std::optional<AnswerMode> mode = AnswerModeOf(parser.value(Answer).toLatin1());
    // Checks run in this order, and only the first failure is reported.
    if (options.server.isNull())
        error = "--server wants an IP address";
    else if (!wholeNumber(parser.value(Port), 1, 65535, port))
        error = "--port wants a port from 1 to 65535";
    else if (parser.isSet(Listen) && !wholeNumber(parser.value(Listen), 0, 65535, listen))
        error = "--listen wants a port from 0 to 65535";
    else if (!mode)
        error = "--answer wants accept, silent, refuse or hang";
    else if (!wholeNumber(parser.value(Delay), 0, 3600000, options.delayMs))
        error = "--delay wants milliseconds from 0 to 3600000";
    else if (!wholeNumber(parser.value(FirstId), 1, 32000, first))
        error = "--first-id wants a whole number from 1 to 32000";
    if (!error.isEmpty())
        return false;
    // Reached only when every check passed; server and delayMs were already written by the checks
    // themselves.
    options.port = quint16(port);
    if (parser.isSet(Listen))
        options.listen = quint16(listen);
    options.answer = *mode;
    options.firstId = first;
    options.nodes.clear();
    for (const QString& address : parser.value(Nodes).split(',', Qt::SkipEmptyParts))
        options.nodes.append(address.trimmed().toLatin1());
    options.connect = !parser.isSet(NoConnect);
    return true;
}

} // namespace

QByteArray NodeUsage()
{
    // A fresh parser gives the same option list that parsing uses.
    QCommandLineParser parser;
    describe(parser);
    return tooltext::ParserUsage(parser, "pxonode");
}

bool ParseNodeOptions(const QStringList& arguments, NodeOptions& options, QByteArray& error)
{
    QCommandLineParser parser;
    describe(parser);
    if (!tooltext::ParseOptionsOnly(parser, arguments, error))
        return false;
    // help-all comes from addHelpOption; the usage text goes to options.help and no value is read.
    if (parser.isSet("help") || parser.isSet("help-all")) {
        options.help = tooltext::ParserUsage(parser, "pxonode");
        return true;
    }
    options.version = parser.isSet(Version);
    // With --version the other values are neither read nor checked.
    return options.version || readValues(parser, options, error);
}

} // namespace pxonode
