// Transfer files the host cannot read whole: leftovers a power cut ended
// mid-append (a record cut short, a block of NULs, nothing but NULs) and
// files another process changed while they waited for the host. None of
// them holds back a fire after it; their readable records reach the host
// once, and what could not be read is where the error line says.
#include "FaultFixture.h"

#include "platform/halvex/Halvex.h"
#include "support/SetAsideFiles.h"
#include "support/HostLooksAway.h"

#include <QDateTime>
#include <QFile>
#include <array>

namespace {

struct DamagedTransferFileE2E : FaultFixture {
    // A leftover with the event records of the texts, then `damage`, last
    // written an hour ago.
    void leftover(const QString& name, const QByteArrayList& texts, const QByteArray& damage)
    {
        const QString file = folder.file("Temp/" + name);
        for (const QByteArray& text : texts) {
            const std::array<qint32, 25> data{};
            halvex::WriteNWMData(file.toLocal8Bit(), 1, halvex::MakeInputNumber(1, 1, 12, 0), data.data(),
                                 int(data.size()), text, "", "", -1);
        }
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(damage);
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    // A power cut `bytes` before the end of the file's last record.
    void cutShort(const QString& name, int bytes)
    {
        QFile f(folder.file("Temp/" + name));
        ASSERT_TRUE(f.resize(f.size() - bytes));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)); // resize renewed the time
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    void expectOnceAtTheHost(const QByteArrayList& texts)
    {
        for (const QByteArray& text : texts)
            EXPECT_EQ(recordedTexts(*host).count(text), 1) << text.constData();
    }

    // Every set-aside file holds what its line says; by transfer file name.
    QMap<QString, QByteArray> setAside()
    {
        QMap<QString, QByteArray> found;
        for (const SetAsideFile& aside : SetAsideFiles(errorFile())) {
            EXPECT_EQ(QFileInfo(aside.file).absolutePath(), folder.file("System")) << "beside the error file";
            EXPECT_EQ(SetAsideBytes(aside).size(), aside.bytes) << aside.file.toStdString();
            found[QFileInfo(aside.transferFile).fileName()] = SetAsideBytes(aside);
        }
        return found;
    }
};

const QByteArray CutRecord = "EVENT|1|-2146906";
const QByteArray Nuls(4096, '\0');

TEST_F(DamagedTransferFileE2E, DamagedLeftoversHoldBackNoFireAndTheirRecordsReachTheHostOnce)
{
    useNodes(1, 1);
    leftover("10.KVN", {"CUT0", "CUT1"}, CutRecord);
    leftover("11.KVN", {"NUL0"}, Nuls);
    leftover("12.KVN", {}, Nuls);
    leftover("13.KVN", {"WHOLE"}, "");
    // Cut inside its slots: what is left would parse, with 22 of 25 slots.
    leftover("14.KVN", {"SLOT0", "SLOTCUT"}, "");
    cutShort("14.KVN", 9);
    const QByteArray slotCut = folder.read("Temp/14.KVN").mid(folder.read("Temp/14.KVN").indexOf("\nEVENT") + 1);
    startBrennorWithHost();
    auto modules = startModules("1");
    QByteArrayList fires;
    for (int i = 0; i < 10; ++i) {
        fires << "F" + QByteArray::number(i);
        modules->say(fire(1, fires.last()));
    }
    const QByteArrayList expected = fires + QByteArrayList{"CUT0", "CUT1", "NUL0", "WHOLE", "SLOT0"};
    const QSet<QByteArray> wanted(expected.begin(), expected.end());
    EXPECT_TRUE(PumpUntil([&] { return missing(wanted, {host.get()}).isEmpty(); }, 30000))
        << show(missing(wanted, {host.get()})) << host->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
    expectOnceAtTheHost(expected);
    EXPECT_EQ(host->indexOf("HELD"), -1) << "the host is offered only what it reads";
    EXPECT_EQ(recordedTexts(*host).count("SLOTCUT"), 0) << "a record cut short never reaches the host";

    const QMap<QString, QByteArray> aside = setAside();
    EXPECT_EQ(aside, (QMap<QString, QByteArray>{
                         {"10.KVN", CutRecord}, {"11.KVN", Nuls}, {"12.KVN", Nuls}, {"14.KVN", slotCut}}))
        << errorFile().constData();
    const QByteArray said = brennor->process().readAllStandardError();
    for (const QByteArray& name : QByteArrayList{"10.KVN", "11.KVN", "12.KVN", "14.KVN"})
        EXPECT_TRUE(said.contains(name + " holds ")) << said.constData();
}

// The host looks away while fires are handed over; another process then
// changes every waiting file (a record cut short, a block of NULs). The
// host passes over each at its first offer; it is mended before the next.
TEST_F(DamagedTransferFileE2E, FilesChangedWhileTheyWaitAreMendedAndNoFireIsHeldBack)
{
    useNodes(1, 1);
    startBrennorWithHost();
    auto modules = startModules("1");
    ASSERT_TRUE(HostLooksAway(*host, 4));
    QByteArrayList fires;
    for (int i = 0; i < 6; ++i) {
        fires << "W" + QByteArray::number(i);
        modules->say(fire(1, fires.last()));
    }
    ASSERT_TRUE(PumpUntil([&] { return acknowledgements(*modules) == 6; }, 30000));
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
    for (int i = 0; i < 6; ++i) {
        fires << "X" + QByteArray::number(i);
        modules->say(fire(1, fires.last()));
    }
    const QSet<QByteArray> wanted(fires.begin(), fires.end());
    EXPECT_TRUE(PumpUntil([&] { return missing(wanted, {host.get()}).isEmpty(); }, 30000))
        << show(missing(wanted, {host.get()})) << host->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
    expectOnceAtTheHost(fires);
    EXPECT_EQ(setAside(), damage) << errorFile().constData();
}

// Another process appends bytes without a line end to the transfer files,
// the one collecting records among them, once a second while modules fire:
// no record of the program shares a line with them, so every acknowledged
// fire reaches the host once.
TEST_F(DamagedTransferFileE2E, BytesAppendedByAnotherProcessHoldBackNoAcknowledgedFire)
{
    useNodes(1, 3);
    startBrennorWithHost();
    auto modules = startModules("1..3");
    // The host looks away meanwhile: files wait in the ring, and the one
    // collecting records stays open for many.
    ASSERT_TRUE(HostLooksAway(*host, 6));
    QByteArrayList fires;
    for (int second = 0; second < 6; ++second) {
        for (const QString& name : transferFiles()) {
            QFile f(folder.file("Temp/" + name));
            if (f.open(QIODevice::Append))
                f.write("foreign " + QByteArray::number(second));
        }
        for (int i = 0; i < 10; ++i) {
            fires << "G" + QByteArray::number(second) + "-" + QByteArray::number(i);
            modules->say(fire(1 + i % 3, fires.last()));
            PumpFor(100);
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return acknowledgements(*modules) >= fires.size(); }, 30000));
    const QSet<QByteArray> acknowledged = acknowledgedTexts(*modules);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledged, {host.get()})) << errorFile().constData();
    expectOnceAtTheHost(QByteArrayList(acknowledged.begin(), acknowledged.end()));
    for (const SetAsideFile& aside : SetAsideFiles(errorFile()))
        EXPECT_FALSE(SetAsideBytes(aside).contains("EVENT|")) << SetAsideBytes(aside).constData();
}

} // namespace
