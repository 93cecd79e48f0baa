// Nodes that misbehave while taking the host's commands: a node that
// refuses connections for a while, replies cut off, spoiled or slow. A
// command the node did not answer whole is not taken as done: it goes to
// the node again, ahead of newer ones, when the next delivery to it starts
// (or expires with a line in the error file, as the delivery tests show);
// a whole reply, however it is cut into pieces on the way, is taken once.
#include "TandrelFaultFixture.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

// A node's command port played by the test: every frame Tandrel sends on
// it is kept, and answered as `answer` says.
class CommandPort {
public:
    using Answer = std::function<void(QTcpSocket&, const QByteArray& frame)>;

    CommandPort(const QByteArray& address, quint16 port) : address_(QString::fromLatin1(address)), port_(port)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { take(); });
        listen();
    }
    bool listen() { return server_.isListening() || server_.listen(address_, port_); }
    void refuse() { server_.close(); }

    // A whole reply to the frame.
    static QByteArray reply(const QByteArray& frame) { return pxo::STX + frame.mid(1, 10) + "ACK" + pxo::ETX; }
    static void accept(QTcpSocket& socket, const QByteArray& frame) { socket.write(reply(frame)); }

    Answer answer = accept;
    QByteArrayList frames;
    int open = 0; // connections not yet closed

private:
    void take()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++open;
            auto assembler = std::make_shared<pxo::FrameAssembler>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, assembler] {
                for (const QByteArray& frame : assembler->Feed(socket->readAll())) {
                    frames << frame;
                    const Answer now = answer; // an answer may hand over to the next
                    now(*socket, frame);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                --open;
                socket->deleteLater();
            });
        }
    }

    QTcpServer server_;
    QHostAddress address_;
    quint16 port_;
};

struct TandrelNodeCommandFaultE2E : TandrelFaultFixture {
    TandrelNodeCommandFaultE2E() { settings("ConnectTimeOut=1\r\nReplyTimeOut=1\r\nCommandExpiry=60\r\n"); }

    // Tandrel, the host and node 1 ONLINE, its command port played by the test.
    void startWithNode()
    {
        startHostAndTandrel();
        nodes = startNodes(1, 1);
        bringOnline(*nodes, 1, 1);
    }
    // Output `output` of node 1 switched on by a host command file.
    void switchOn(int output)
    {
        host->say("mtx 0 action=4 switch=1 p1=" + QByteArray::number(output) + " node=101");
    }
    static QByteArray outputOf(const QByteArray& frame) { return frame.mid(14, 3); }
    static QByteArray output(int n) { return QByteArray::number(128 + n); }

    std::unique_ptr<TestProcess> nodes;
};

TEST_F(TandrelNodeCommandFaultE2E, ACommandTheNodeDidNotAnswerWholeGoesAgainFirstAndAWholeReplyIsTakenOnce)
{
    struct Case {
        const char* what;
        CommandPort::Answer fault; // the answer to the case's first frame; none: the port refuses it
        bool taken;
    };
    const auto cut = [](int bytes) {
        return [bytes](QTcpSocket& socket, const QByteArray& frame) {
            socket.write(CommandPort::reply(frame).left(bytes));
            socket.flush();
            socket.disconnectFromHost();
        };
    };
    const auto inTwo = [](int bytes) {
        return [bytes](QTcpSocket& socket, const QByteArray& frame) {
            const QByteArray whole = CommandPort::reply(frame);
            socket.write(whole.left(bytes));
            socket.flush();
            QPointer<QTcpSocket> later(&socket);
            QTimer::singleShot(300, [later, rest = whole.mid(bytes)] {
                if (later)
                    later->write(rest);
            });
        };
    };
    const QList<Case> cases = {
        {"the node refuses the connection", nullptr, false},
        {"the node closes without a reply", [](QTcpSocket& s, const QByteArray&) { s.disconnectFromHost(); }, false},
        {"the reply is cut before its identifier", cut(5), false},
        {"the reply is cut after its identifier, before its end", cut(13), false},
        {"garbage instead of a reply", [](QTcpSocket& s, const QByteArray&) { s.write("\x7Fnot a reply at all"); },
         false},
        {"a reply naming a frame that is not queued",
         [](QTcpSocket& s, const QByteArray&) { s.write(pxo::MakeNewMessage("ACK", 31999)); }, false},
        {"a whole reply in two pieces, cut inside its identifier", inTwo(8), true},
        {"a whole reply in two pieces, cut after its identifier", inTwo(13), true},
    };
    startWithNode();
    CommandPort port(address(1), quint16(nodePort));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const int faulty = 1 + int(i), next = 50 + int(i);
        const qsizetype before = port.frames.size();
        if (c.fault) {
            port.answer = [&](QTcpSocket& socket, const QByteArray& frame) {
                port.answer = CommandPort::accept; // only the first frame meets the fault
                c.fault(socket, frame);
            };
        } else {
            port.refuse();
        }
        switchOn(faulty);
        if (c.fault) {
            ASSERT_TRUE(PumpUntil([&] { return port.frames.size() > before; }, 30000));
            // Given up (the reply time-out is 1 s) or done: the connection ends.
            ASSERT_TRUE(PumpUntil([&] { return port.open == 0; }, 30000));
            PumpFor(300);
        } else {
            PumpFor(1500); // past the connect time-out, whatever the refusal looked like
            ASSERT_TRUE(port.listen());
        }

        // The next command starts a delivery: a command not taken goes first, again.
        switchOn(next);
        ASSERT_TRUE(PumpUntil([&] { return !port.frames.isEmpty() && outputOf(port.frames.last()) == output(next); },
                              30000))
            << port.frames.mid(before).join(' ').constData();
        ASSERT_TRUE(PumpUntil([&] { return port.open == 0; }, 30000));
        QByteArrayList outputs;
        for (const QByteArray& frame : port.frames.mid(before))
            outputs << outputOf(frame);
        const QByteArrayList expected = c.taken || !c.fault ? QByteArrayList{output(faulty), output(next)}
                                                            : QByteArrayList{output(faulty), output(faulty), output(next)};
        EXPECT_EQ(outputs, expected);
        if (!c.taken && c.fault) {
            EXPECT_EQ(port.frames[before], port.frames[before + 1]) << "sent again with its own identifier";
        }
    }
    EXPECT_FALSE(errors().contains("expired")) << errors().constData();
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

} // namespace
