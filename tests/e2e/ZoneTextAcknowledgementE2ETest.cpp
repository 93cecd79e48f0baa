// Zone texts that modules send back to back, each as soon as the one
// before is acknowledged. Brennor rewrites the node's zone-text file for
// each, and a rewrite may be put off to the folder's turn (Brennor let go
// of the folder a moment before, and gives other processes way): the ACK
// waits for it all the same. So at each ACK the text is in its file, and
// Brennor killed or stopped while texts arrive loses none it acknowledged.
#include "FaultFixture.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <chrono>
#include <thread>

namespace {

// A zone text as the zone-text file of its node holds it.
struct ZoneText {
    int node = 0;
    int zone = 0;
    QByteArray text;
};

QByteArray zoneTextFile(int node) { return "Temp/KvnZtext/" + QByteArray::number(node); }

// The fields of a "ZTX": the zone's high part in field 13, its low part in 15.
QByteArrayList zoneTextFields(const ZoneText& t, int id)
{
    return {"ZTX", QByteArray::number(id), QByteArray::number(t.node), "SN" + QByteArray::number(t.node), "HV", "0",
            "", "", "", "", "", "", QByteArray::number(t.zone / 256), t.text, QByteArray::number(t.zone % 256)};
}

// Node 1, played here: the file is looked at the moment its ACK is read,
// straight from the socket.
class Module {
public:
    bool Connect(int port)
    {
        return PumpUntil([&] {
            if (socket_.state() == QAbstractSocket::ConnectedState)
                return true;
            socket_.abort();
            socket_.connectToHost(QHostAddress::LocalHost, quint16(port));
            return socket_.waitForConnected(WaitMs(1000));
        }, 30000);
    }
    // Sends the text under a new message identifier.
    int Send(const ZoneText& t)
    {
        sent_[++id_] = t;
        socket_.write(FrameBody(zoneTextFields(t, id_).join(kvn::Separator)));
        socket_.flush();
        return id_;
    }
    bool WaitForAck(int id, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            read();
            if (acknowledged_.contains(id))
                return true;
            const qint64 left = WaitMs(ms) - waited.elapsed();
            if (left <= 0 || socket_.state() != QAbstractSocket::ConnectedState)
                return false;
            socket_.waitForReadyRead(int(left));
        }
    }
    // What is left to read once Brennor is gone.
    void ReadToTheEnd()
    {
        while (socket_.state() == QAbstractSocket::ConnectedState && socket_.waitForReadyRead(WaitMs(2000)))
            read();
        read();
        socket_.abort();
    }
    QList<ZoneText> Acknowledged() const
    {
        QList<ZoneText> texts;
        for (const int id : acknowledged_)
            texts << sent_.value(id);
        return texts;
    }

private:
    void read()
    {
        pending_ += socket_.readAll();
        for (qsizetype end = pending_.indexOf(kvn::ETX); end >= 0; end = pending_.indexOf(kvn::ETX)) {
            const QByteArrayList fields = DecodeFramedText(pending_.left(end + 1)).split(kvn::Separator);
            pending_.remove(0, end + 1);
            if (fields.value(0) == "ACK" && fields.value(1) == "1")
                acknowledged_.insert(fields.value(2).toInt());
        }
    }

    QTcpSocket socket_;
    QByteArray pending_;
    int id_ = 0;
    QMap<int, ZoneText> sent_;
    QSet<int> acknowledged_;
};

struct ZoneTextAcknowledgementE2E : FaultFixture {
    ZoneTextAcknowledgementE2E() { useNodes(1, 4); }

    bool inFile(const ZoneText& t) const
    {
        const QByteArray line = '\n' + QByteArray::number(t.zone) + '=' + t.text + "\r\n";
        return folder.read(QString::fromLatin1(zoneTextFile(t.node))).contains(line);
    }

    // The texts of the module simulator's nodes it saw acknowledged.
    static QList<ZoneText> acknowledgedBy(TestProcess& modules)
    {
        QMap<QByteArray, ZoneText> sent;
        QList<ZoneText> acknowledged;
        for (const QByteArray& line : modules.lines()) {
            const QByteArrayList fields = line.mid(line.indexOf(' ', 3) + 1).split('|');
            const int zone = fields.value(12).toInt() * 256 + fields.value(14).toInt();
            if (line.startsWith("TX ") && fields.value(0) == "ZTX")
                sent[fields.value(2) + '|' + fields.value(1)] = {fields.value(2).toInt(), zone, fields.value(13)};
            else if (const QByteArray ack = fields.value(1) + '|' + fields.value(2);
                     line.startsWith("RX ") && fields.value(0) == "ACK" && sent.contains(ack))
                acknowledged << sent.value(ack);
        }
        return acknowledged;
    }

    // One run of Brennor: node 1 sends zone texts back to back, each as
    // soon as the one before is acknowledged, while the simulated nodes 2
    // to 4 send theirs beside it; then a burst that is still arriving when
    // Brennor is ended (by `end`) at a random instant.
    void run(int round, const std::function<void()>& end)
    {
        Module module;
        ASSERT_TRUE(module.Connect(port));
        auto modules = startModules("2..4");
        const int backToBack = 20 + int(random.bounded(40));
        for (int i = 1; i <= backToBack; ++i) {
            const int zone = round * 100 + i;
            const QByteArray text = "R" + QByteArray::number(round) + "T" + QByteArray::number(i);
            const ZoneText mine{1, zone, text};
            const int id = module.Send(mine);
            modules->say("send " + QByteArray::number(2 + i % 3) + R"( ZTX 0 "" "" "" "" "" "" )"
                         + QByteArray::number(zone / 256) + " \"" + text + "\" " + QByteArray::number(zone % 256));
            ASSERT_TRUE(module.WaitForAck(id, 30000)) << text.constData() << " not acknowledged";
            if (!inFile(mine))
                missingAtAck << text;
            QCoreApplication::processEvents(); // the simulator's script and output
        }
        for (int i = backToBack + 1; i <= backToBack + 10; ++i)
            module.Send({1, round * 100 + i, "R" + QByteArray::number(round) + "B" + QByteArray::number(i)});
        std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(20)));
        end();
        module.ReadToTheEnd();
        acknowledged += module.Acknowledged();
        modules->say("quit");
        ASSERT_TRUE(modules->waitForEnd(30000));
        acknowledged += acknowledgedBy(*modules);
    }

    QStringList missing() const
    {
        QStringList texts;
        for (const ZoneText& t : acknowledged)
            if (!inFile(t))
                texts << QString("%1:%2=%3").arg(t.node).arg(t.zone).arg(QString::fromLatin1(t.text));
        return texts;
    }

    QRandomGenerator random{quint32(QDateTime::currentMSecsSinceEpoch())};
    QByteArrayList missingAtAck;
    QList<ZoneText> acknowledged;
};

// Killed at a random instant three times, then stopped in an orderly way,
// each time while texts arrive: at each ACK its text was in its file, and
// once Brennor runs again every text it acknowledged is there.
TEST_F(ZoneTextAcknowledgementE2E, EachTextIsInItsFileAtItsAckAndNoKillOrStopLosesOne)
{
    const quint32 seed = random.generate();
    random.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    startBrennorWithHost();
    for (int round = 1; round <= 3; ++round) {
        if (round > 1)
            brennor = startBrennor();
        run(round, [&] { killHard(*brennor); });
    }
    brennor = startBrennor();
    run(4, [&] {
        brennor->process().terminate();
        ASSERT_TRUE(brennor->waitForEnd(30000));
        EXPECT_EQ(brennor->process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(brennor->process().exitCode(), 0)
            << brennor->process().readAllStandardError().right(3000).constData();
    });
    EXPECT_EQ(missingAtAck.join(' '), "") << "texts not in their file at their ACK";

    brennor = startBrennor();
    ASSERT_TRUE(Module().Connect(port)) << "Brennor runs again";
    EXPECT_GT(acknowledged.size(), 60);
    EXPECT_EQ(missing().join(' ').toStdString(), "") << "acknowledged, and not in their file after the restart";
}

} // namespace
