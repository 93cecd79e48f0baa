// pxonode: plays PXO nodes against Tandrel (docs/pxonode.md).
#include "NodeOptions.h"
#include "SimulatedNode.h"

#include "PXO_NWM/PXOFrame.h"
#include "ToolCommandLine.h"
#include "ToolText.h"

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
    // nodes_ is held by reference, so the map must outlive the Script; firstId seeds the
    // identifiers given to pol and onz frames.
    Script(std::map<QByteArray, SimulatedNode*>& nodes, QHostAddress server, quint16 port, qint32 firstId)
        : nodes_(nodes), server_(std::move(server)), port_(port), nextId_(firstId)
    {
        // When a wait's timer runs out, the lines queued behind it resume.
        hold_.setSingleShot(true);
        connect(&hold_, &QTimer::timeout, this, [this] { runPending(); });
    }

    // Each line is queued and then run at once unless a wait is active.
    void Add(const QByteArray& line)
    {
        pending_.append(line.trimmed());
        runPending();
    }

private:
    void runPending()
    {
        // Stops as soon as a wait starts the timer and leaves later lines queued until the timeout
        // calls this again.
        while (!pending_.isEmpty() && !hold_.isActive())
            run(pending_.takeFirst());
    }

    qint32 nextId()
    {
        const qint32 id = nextId_;
        // Identifiers count up and wrap to 1 once 32000 or more has been handed out; for example,
        // 32000 is returned and the next call gives 1.
        nextId_ = nextId_ >= 32000 ? 1 : nextId_ + 1;
        return id;
    }

    // An unknown address is reported and gives null, so run() skips the command.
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
        // Splits on single spaces only, so two spaces in a row produce an empty word.
        const QByteArrayList words = line.split(' ');
        const QByteArray& command = words[0];
        // A missing or non-numeric argument counts as 0.
        auto number = [&](int i) { return i < words.size() ? words[i].toInt() : 0; };
        if (command == "quit") {
            tooltext::EmitLine("QUIT");
            QCoreApplication::quit();
        } else if (command == "wait" && words.size() == 2) {
            // Seconds may be fractional: "wait 1.5" holds for 1500 ms, and a non-number gives a 0
            // ms hold.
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
    pxonode::NodeOptions options;
    QByteArray error;
    if (!pxonode::ParseNodeOptions(app.arguments(), options, error))
        return tooltext::RefuseCommandLine("pxonode", error, pxonode::NodeUsage());
    if (!options.help.isEmpty() || options.version) {
        std::fputs((options.version ? tooltext::VersionAnswer("pxonode") : options.help).constData(), stdout);
        return 0;
    }

    std::map<QByteArray, SimulatedNode*> nodes;
    // Every node is still set up after a failure, so each error is printed before the exit with
    // status 1.
    bool failed = false;
    for (const QByteArray& address : options.nodes) {
        auto* node = new SimulatedNode(address, &app);
        nodes[node->Address()] = node;
        node->SetDelay(options.delayMs);
        if (options.listen)
            failed |= !node->Listen(*options.listen, options.answer);
        if (options.connect)
            failed |= !node->Connect(options.server, options.port);
    }
    if (failed)
        return 1;
    // READY is printed only after every node has listened and connected as the options asked.
    tooltext::EmitLine("READY");

    Script script(nodes, options.server, options.port, options.firstId);
    QByteArray partial;
    // Watches stdin from the event loop, so script lines and socket traffic are handled without
    // blocking each other.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false); // the end of the script; the nodes stay until quit
            return;
        }
        // A read may end mid-line; partial keeps the tail until its newline arrives, so a last
        // line without a newline is never run.
        partial.append(buffer, n);
        for (qsizetype end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n')) {
            script.Add(partial.left(end));
            partial.remove(0, end + 1);
        }
    });
    return app.exec();
}
