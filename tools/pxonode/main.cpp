// pxonode: plays PXO nodes against Tandrel (docs/pxonode.md).
#include "SimulatedNode.h"

#include "PXO_NWM/PXOFrame.h"
#include "ToolText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {
using pxonode::SimulatedNode;

// The script: lines run in order; "wait" holds the lines after it.
class Script : public QObject {
public:
    Script(std::map<QByteArray, SimulatedNode*>& nodes, QHostAddress server, quint16 port, qint32 firstId)
        : nodes_(nodes), server_(std::move(server)), port_(port), nextId_(firstId)
    {
        hold_.setSingleShot(true);
        connect(&hold_, &QTimer::timeout, this, [this] { runPending(); });
    }

    void Add(const QByteArray& line)
    {
        pending_.append(line.trimmed());
        runPending();
    }

private:
    void runPending()
    {
        while (!pending_.isEmpty() && !hold_.isActive())
            run(pending_.takeFirst());
    }

    qint32 nextId()
    {
        const qint32 id = nextId_;
        nextId_ = nextId_ >= 32000 ? 1 : nextId_ + 1;
        return id;
    }

    SimulatedNode* node(const QByteArray& address)
    {
        const auto found = nodes_.find(address);
        if (found == nodes_.end()) {
            tooltext::EmitLine("ERROR - no node " + address);
            return nullptr;
        }
        return found->second;
    }

    void run(const QByteArray& line)
    {
        if (line.isEmpty() || line.startsWith('#'))
            return;
        const QByteArrayList words = line.split(' ');
        const QByteArray& command = words[0];
        auto number = [&](int i) { return i < words.size() ? words[i].toInt() : 0; };
        if (command == "quit") {
            tooltext::EmitLine("QUIT");
            QCoreApplication::quit();
        } else if (command == "wait" && words.size() == 2) {
            hold_.start(int(words[1].toDouble() * 1000));
        } else if (words.size() < 2) {
            tooltext::EmitLine("ERROR - script line: " + tooltext::EscapeBytes(line, "\\"));
        } else if (SimulatedNode* n = node(words[1])) {
            if (command == "connect")
                n->Connect(server_, port_);
            else if (command == "disconnect")
                n->Disconnect();
            else if (command == "pol")
                n->SendRaw(pxo::MakeNewMessage("POL", nextId()));
            else if (command == "onz")
                n->SendRaw(pxonode::OnzFrame(nextId(), number(2), number(3), number(4), number(5)));
            else if (command == "raw")
                n->SendRaw(tooltext::UnescapeBytes(line.mid(line.indexOf(' ', 4) + 1)));
            else if (command == "answer" && words.size() == 3 && pxonode::AnswerModeOf(words[2]))
                n->SetAnswer(*pxonode::AnswerModeOf(words[2]));
            else if (command == "delay" && words.size() == 3)
                n->SetDelay(number(2));
            else if (command == "flags" && words.size() == 3)
                n->SetFlags(words[2]);
            else
                tooltext::EmitLine("ERROR - unknown command " + command);
        }
    }

    std::map<QByteArray, SimulatedNode*>& nodes_;
    QHostAddress server_;
    quint16 port_;
    qint32 nextId_;
    QByteArrayList pending_;
    QTimer hold_;
};
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Plays PXO nodes against Tandrel.");
    const QCommandLineOption server("server", "Tandrel's address (default 127.0.0.1).", "address", "127.0.0.1");
    const QCommandLineOption port("port", "Tandrel's node port (default 1001).", "port", "1001");
    const QCommandLineOption nodesOption("nodes", "The nodes' own addresses, comma-separated.", "list", "127.0.0.2");
    const QCommandLineOption listen("listen", "Each node serves this port on its address for output frames.", "port");
    const QCommandLineOption answer("answer", "accept (default), silent, refuse or hang: how output frames are answered.",
                                    "mode", "accept");
    const QCommandLineOption delay("delay", "Milliseconds before each answer (default 0).", "ms", "0");
    const QCommandLineOption firstId("first-id", "The first message identifier (default 1).", "n", "1");
    const QCommandLineOption noConnect("no-connect", "Leave the nodes unconnected until the script connects them.");
    parser.addOptions({server, port, nodesOption, listen, answer, delay, firstId, noConnect});
    parser.addHelpOption();
    parser.process(app);
    const std::optional<pxonode::AnswerMode> mode = pxonode::AnswerModeOf(parser.value(answer).toLatin1());
    if (!mode) {
        std::fprintf(stderr, "--answer wants accept, silent, refuse or hang\n");
        return 2;
    }
    const QHostAddress serverAddress(parser.value(server));
    const quint16 serverPort = quint16(parser.value(port).toUInt());

    std::map<QByteArray, SimulatedNode*> nodes;
    bool failed = false;
    for (const QString& address : parser.value(nodesOption).split(',', Qt::SkipEmptyParts)) {
        auto* node = new SimulatedNode(address.trimmed().toLatin1(), &app);
        nodes[node->Address()] = node;
        node->SetDelay(parser.value(delay).toInt());
        if (parser.isSet(listen))
            failed |= !node->Listen(quint16(parser.value(listen).toUInt()), *mode);
        if (!parser.isSet(noConnect))
            failed |= !node->Connect(serverAddress, serverPort);
    }
    if (failed)
        return 1;
    tooltext::EmitLine("READY");

    Script script(nodes, serverAddress, serverPort, parser.value(firstId).toInt());
    QByteArray partial;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false); // the end of the script; the nodes stay until quit
            return;
        }
        partial.append(buffer, n);
        for (qsizetype end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n')) {
            script.Add(partial.left(end));
            partial.remove(0, end + 1);
        }
    });
    return app.exec();
}
