// Transfer files the host cannot read whole: leftovers a power cut ended
// mid-append (a record cut short, a block of NULs, nothing but NULs) and
// files another process changed while they waited for the host. None of
// them holds back an input after it; their readable records reach the host
// once, and what could not be read is where the error line says.
#include "TandrelFaultFixture.h"

#include "platform/halvex/Halvex.h"
#include "support/SetAsideFiles.h"
#include "support/HostLooksAway.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <array>

namespace {

const QByteArray CutRecord = "EVENT|1|-2146906";
const QByteArray Nuls(4096, '\0');

struct TandrelDamagedTransferFileE2E : TandrelFaultFixture {
    // A leftover with input events of host node 200 for the inputs, then
    // `damage`, last written an hour ago; gives their input keys.
    QByteArrayList leftover(const QString& name, const QList<int>& inputs, const QByteArray& damage)
    {
        const QString file = folder.file("Temp/" + name);
        QByteArrayList keys;
        for (const int input : inputs) {
            const std::array<qint32, 33> data{};
            halvex::WriteNWMData(file.toLocal8Bit(), 1, halvex::MakeInputNumber(200, 0, input, 0), data.data(),
                                 int(data.size()), "Leftover", "", "", 0);
            keys << "200-0-" + QByteArray::number(input) + "/0 active=0";
        }
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::Append));
        f.write(damage);
        EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        return keys;
    }

    // Inputs 1..count from each node, all acknowledged; gives their keys.
    QSet<QByteArray> inputsFromEveryNode(TestProcess& nodes, int first, int last)
    {
        for (int f2 = first; f2 <= last; ++f2)
            for (int node = 1; node <= 4; ++node)
                nodes.say(onz(node, f2));
        const int count = 4 * (last - first + 1);
        EXPECT_TRUE(PumpUntil([&] { return acknowledgedInputs(nodes).size() >= count; }, 30000))
            << nodes.lines().join('\n').right(3000).constData();
        return acknowledgedInputs(nodes);
    }

    // Every set-aside file holds what its line says; by transfer file name.
    QMap<QString, QByteArray> setAside()
    {
        QMap<QString, QByteArray> found;
        for (const SetAsideFile& aside : SetAsideFiles(errors())) {
            EXPECT_EQ(QFileInfo(aside.file).absolutePath(), folder.file("System")) << "beside the error file";
            EXPECT_EQ(SetAsideBytes(aside).size(), aside.bytes) << aside.file.toStdString();
            found[QFileInfo(aside.transferFile).fileName()] = SetAsideBytes(aside);
        }
        return found;
    }

    void expectAllOnceAtTheHost(const QSet<QByteArray>& inputs)
    {
        EXPECT_TRUE(PumpUntil([&] { return missing(inputs, {host.get()}).isEmpty(); }, 30000))
            << show(missing(inputs, {host.get()})) << host->lines().join('\n').right(4000).constData();
        EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000))
            << transferFiles().join(' ').toStdString();
        EXPECT_TRUE(twice(*host).isEmpty()) << show(twice(*host));
    }
};

TEST_F(TandrelDamagedTransferFileE2E, DamagedLeftoversHoldBackNoInputAndTheirRecordsReachTheHostOnce)
{
    QByteArrayList readable = leftover("10.PXO", {1, 2}, CutRecord);
    readable += leftover("11.PXO", {3}, Nuls);
    leftover("12.PXO", {}, Nuls);
    readable += leftover("13.PXO", {4}, "");
    // Cut inside its slots: what is left would parse, with 30 of 33 slots.
    readable += leftover("14.PXO", {5}, "");
    leftover("14.PXO", {6}, "");
    QFile cut(folder.file("Temp/14.PXO"));
    ASSERT_TRUE(cut.resize(cut.size() - 9));
    const QByteArray slotCut = folder.read("Temp/14.PXO").mid(folder.read("Temp/14.PXO").indexOf("\nEVENT") + 1);
    startHostAndTandrel();
    auto nodes = startNodes(1, 4);
    QSet<QByteArray> expected = inputsFromEveryNode(*nodes, 1, 5);
    expected.unite(QSet<QByteArray>(readable.begin(), readable.end()));
    expectAllOnceAtTheHost(expected);
    EXPECT_EQ(host->indexOf("HELD"), -1) << "the host is offered only what it reads";

    EXPECT_TRUE(missing({"200-0-6/0 active=0"}, {host.get()}).size() == 1) << "a record cut short never reaches the host";

    EXPECT_EQ(setAside(), (QMap<QString, QByteArray>{
                              {"10.PXO", CutRecord}, {"11.PXO", Nuls}, {"12.PXO", Nuls}, {"14.PXO", slotCut}}))
        << errors().constData();
    const QByteArray said = tandrel->process().readAllStandardError();
    for (const QByteArray& name : QByteArrayList{"10.PXO", "11.PXO", "12.PXO", "14.PXO"})
        EXPECT_TRUE(said.contains(name + " holds ")) << said.constData();
}

// The host looks away while inputs are handed over; another process then
// changes every waiting file (a record cut short, a block of NULs). The
// host passes over each at its first offer; it is mended before the next.
TEST_F(TandrelDamagedTransferFileE2E, FilesChangedWhileTheyWaitAreMendedAndNoInputIsHeldBack)
{
    startHostAndTandrel();
    auto nodes = startNodes(1, 4);
    ASSERT_TRUE(HostLooksAway(*host, 4));
    inputsFromEveryNode(*nodes, 1, 3);
    const QStringList waiting = transferFiles();
    ASSERT_FALSE(waiting.isEmpty());
    // Each damage ends its line: a record the program appends after it
    // starts a line of its own.
    QMap<QString, QByteArray> damage;
    for (int i = 0; i < waiting.size(); ++i) {
        damage[waiting[i]] = i % 2 == 0 ? CutRecord + "\r\n" : Nuls + "\r\n";
        QFile f(folder.file("Temp/" + waiting[i]));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(damage[waiting[i]]);
    }
    ASSERT_TRUE(host->waitForLine("HELD 0 NTX:", 30000)) << host->lines().join('\n').constData();
    expectAllOnceAtTheHost(inputsFromEveryNode(*nodes, 4, 6));
    EXPECT_EQ(setAside(), damage) << errors().constData();
}

// Another process appends bytes without a line end to the transfer files,
// the one collecting records among them, once a second while nodes send
// inputs: no record of the program shares a line with them, so every
// acknowledged input reaches the host once.
TEST_F(TandrelDamagedTransferFileE2E, BytesAppendedByAnotherProcessHoldBackNoAcknowledgedInput)
{
    startHostAndTandrel();
    auto nodes = startNodes(1, 4);
    // The host looks away meanwhile: files wait in the ring, and the one
    // collecting records stays open for many.
    ASSERT_TRUE(HostLooksAway(*host, 6));
    for (int second = 0; second < 6; ++second) {
        // Between two inputs into the file collecting them.
        for (int input = 1 + 3 * second; input <= 3 + 3 * second; ++input) {
            for (int node = 1; node <= 4; ++node)
                nodes->say(onz(node, input));
            PumpFor(150);
            if (input % 3 == 2)
                for (const QString& name : transferFiles()) {
                    QFile f(folder.file("Temp/" + name));
                    if (f.open(QIODevice::Append))
                        f.write("foreign " + QByteArray::number(second));
                }
        }
        PumpFor(500);
    }
    EXPECT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).size() == 4 * 18; }, 30000))
        << nodes->lines().join('\n').right(3000).constData();
    expectAllOnceAtTheHost(acknowledgedInputs(*nodes));
}

} // namespace
