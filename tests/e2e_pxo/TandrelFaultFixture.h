#pragma once
// Tandrel, the host simulator and the node simulator under faults. What
// Tandrel promises is checked from the outside: every input it acknowledged
// to a node (an "ACK" the node simulator printed) reaches the host (a
// RECORD line of a host simulator), and none twice. A test has each node
// report each input and state once, so that an input names its event all
// along that road.
#include "TandrelProcessFixture.h"

#include "PXO_NWM/PXOFrame.h"
#include "ToolText.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

struct TandrelFaultFixture : TandrelProcessFixture {
    static constexpr char OffsetAcknowledged[] = "ACK 0 MAK:VQ7:NWMOFFSET";

    // Nodes 1..count at 127.0.0.2 onwards, host base 100; Tandrel calls
    // their command ports on `nodePort`.
    explicit TandrelFaultFixture(int count = 4)
    {
        useNumberedNodes(count);
    }

    static QString addresses(int first, int last)
    {
        QStringList all;
        for (int n = first; n <= last; ++n)
            all << QString::fromLatin1(address(n));
        return all.join(',');
    }

    // The host simulator polling every 20 ms, so that a backlog drains in seconds.
    void startQuickHost()
    {
        host = start("/tools/zek1host/zek1host", {"--home", folder.path(), "--channel", "0=701", "--poll-ms", "20",
                                                  "--quiet-polls"});
        ASSERT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
    }

    // Tandrel (again), until the host took its offset notice and it listens.
    void startTandrel()
    {
        const qsizetype before = host ? host->lines().size() : 0;
        tandrel = start("/PXO_NWM/Tandrel", {});
        ASSERT_TRUE(PumpUntil([&] { return host->indexOf(OffsetAcknowledged, before) >= 0; }, 30000))
            << host->lines().mid(before).join('\n').constData();
        ASSERT_TRUE(PumpUntil([&] { return listening(); }, 30000));
    }

    void startHostAndTandrel()
    {
        startQuickHost();
        startTandrel();
    }

    // The node simulator playing nodes first..last, connected.
    std::unique_ptr<TestProcess> startNodes(int first, int last, const QStringList& extra = {})
    {
        auto nodes = TandrelProcessFixture::startNodes(addresses(first, last), extra);
        EXPECT_TRUE(nodes->waitForLine("READY")) << nodes->lines().join('\n').constData();
        return nodes;
    }

    // Polls from each node until the host heard it is ONLINE, so that
    // commands for it are queued.
    void bringOnline(TestProcess& nodes, int first, int last)
    {
        for (int n = first; n <= last; ++n)
            nodes.say("pol " + address(n));
        for (int n = first; n <= last; ++n)
            ASSERT_TRUE(host->waitForLine("LOG 0 kind=1 input=" + QByteArray::number(100 + n) + "-0-0/0 active=0", 30000))
                << "node " << n << " ONLINE";
    }

    // "<host node>-0-<input>/0 active=<0|1>": an input event as the host prints it.
    static QByteArray inputKey(int node, int f2)
    {
        const int input = f2 % 128 == 0 ? 128 : f2 % 128;
        return QByteArray::number(100 + node) + "-0-" + QByteArray::number(input) + "/0 active="
            + (f2 >= 128 ? "1" : "0");
    }
    static int nodeOf(const QByteArray& address) { return address.mid(address.lastIndexOf('.') + 1).toInt() - 1; }

    // An "ONZ" script line for the node's input (F2) and its key.
    static QByteArray onz(int node, int f2) { return "onz " + address(node) + " " + QByteArray::number(f2); }

    // A frame built by the test, so that it can be cut or spoiled.
    static QByteArray onzFrame(int id, int f2, int f6 = 0)
    {
        QByteArray fields = "ONZ000" + QByteArray::number(f2).rightJustified(3, '0');
        fields += "000000000" + QByteArray::number(f6).rightJustified(3, '0');
        return pxo::MakeNewMessage(fields, id);
    }
    static QByteArray raw(int node, const QByteArray& bytes)
    {
        return "raw " + address(node) + " " + tooltext::EscapeBytes(bytes, "\\");
    }

    // The inputs the node simulator saw acknowledged: each frame it sent
    // whole in one go, matched by address and identifier with an "ACK".
    static QSet<QByteArray> acknowledgedInputs(TestProcess& nodes)
    {
        QMap<QByteArray, QByteArray> sent; // "address|id" -> input key
        QSet<QByteArray> acknowledged;
        for (const QByteArray& line : nodes.lines()) {
            const QByteArrayList words = line.split(' ');
            if (words.size() < 3)
                continue;
            const QByteArray bytes = tooltext::UnescapeBytes(line.mid(words[0].size() + words[1].size() + 2));
            if (words[0] == "SENT") {
                pxo::FrameAssembler frames;
                for (const QByteArray& frame : frames.Feed(bytes)) {
                    if (pxo::FrameType(frame) == "ONZ" && pxo::FieldValue(frame, 30) == 0)
                        sent[words[1] + '|' + frame.mid(6, 5)] = inputKey(nodeOf(words[1]), pxo::FieldValue(frame, 18));
                }
            } else if (words[0] == "ACK") {
                const QByteArray key = words[1] + '|' + bytes.mid(6, 5);
                if (sent.contains(key))
                    acknowledged.insert(sent.value(key));
            }
        }
        return acknowledged;
    }

    // An input event a host printed, with the transfer file it came in.
    struct Recorded {
        QByteArray input;
        QByteArray file;
    };
    static QList<Recorded> recorded(TestProcess& zek1)
    {
        static const QRegularExpression event(R"(^RECORD \S+ EVENT kind=1 input=(\S+ active=\d))");
        QList<Recorded> found;
        QByteArray file;
        for (const QByteArray& line : zek1.lines()) {
            if (line.startsWith("ENTRY "))
                file = line.mid(line.indexOf(' ', 6) + 1);
            const auto m = event.match(QString::fromLatin1(line));
            if (m.hasMatch())
                found.append({m.captured(1).toLatin1(), file});
        }
        return found;
    }
    static QByteArrayList recordedInputs(TestProcess& zek1)
    {
        QByteArrayList inputs;
        for (const Recorded& r : recorded(zek1))
            inputs << r.input;
        return inputs;
    }
    bool hostRecorded(const QByteArray& input) { return recordedInputs(*host).contains(input); }

    // The acknowledged inputs that none of the hosts printed.
    static QSet<QByteArray> missing(const QSet<QByteArray>& acknowledged, const QList<TestProcess*>& hosts)
    {
        QSet<QByteArray> left = acknowledged;
        for (TestProcess* zek1 : hosts)
            for (const QByteArray& input : recordedInputs(*zek1))
                left.remove(input);
        return left;
    }
    // The inputs a host printed more than once.
    static QSet<QByteArray> twice(TestProcess& zek1)
    {
        QSet<QByteArray> seen, again;
        for (const QByteArray& input : recordedInputs(zek1))
            (seen.contains(input) ? again : seen).insert(input);
        return again;
    }

    // Ends the program as a crash or kill -9 would.
    static void killHard(TestProcess& program)
    {
        program.process().kill();
        EXPECT_TRUE(program.waitForEnd(30000));
    }

    QStringList transferFiles() const { return QDir(folder.file("Temp")).entryList({"*.PXO"}, QDir::Files); }

    static std::string show(const QSet<QByteArray>& inputs)
    {
        return QByteArrayList(inputs.begin(), inputs.end()).join(", ").left(2000).toStdString();
    }

};
