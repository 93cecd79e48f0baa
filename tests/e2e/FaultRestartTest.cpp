// Programs that die or hang mid-work and go on again: the host killed while
// Brennor hands it events, the host hanging past the contact time-out,
// Brennor killed with SIGKILL in a storm, and the transfer files a crashed
// run leaves behind. Whatever Brennor acknowledged to a module reaches the
// host in the end.
#include "FaultFixture.h"

#include "platform/halvex/Halvex.h"

#include <QDateTime>
#include <QFile>
#include <array>
#include <csignal>

namespace {

using RestartFaultE2E = FaultFixture;

// Fires from every node, each with its text: "<wave><node>-<k>".
void storm(TestProcess& modules, const QByteArray& wave, int nodes, int each)
{
    for (int k = 0; k < each; ++k)
        for (int node = 1; node <= nodes; ++node)
            modules.say(FaultFixture::fire(node, wave + QByteArray::number(node) + "-" + QByteArray::number(k)));
}

TEST_F(RestartFaultE2E, AHostKilledMidConversationGetsEveryAcknowledgedEventOnceStartedAgain)
{
    useNodes(1, 5);
    startBrennorWithHost();
    auto modules = startModules("1..5");
    storm(*modules, "A", 5, 20);
    ASSERT_TRUE(PumpUntil([&] { return recordedTexts(*host).size() >= 10; }, 30000));
    killHard(*host);
    const std::unique_ptr<TestProcess> killed = std::move(host);

    // Brennor goes on taking events while there is no host.
    storm(*modules, "B", 5, 20);
    ASSERT_TRUE(PumpUntil([&] { return acknowledgements(*modules) == 200; }, 30000))
        << modules->lines().join('\n').right(3000).constData();

    // The new host is found without anyone restarting Brennor.
    startQuickHost();
    ASSERT_TRUE(host->waitForLine("ANNOUNCED 0", 30000)) << host->lines().join('\n').constData();
    ASSERT_TRUE(host->waitForLine("INIT 0"));
    ASSERT_TRUE(host->waitForLine("LINK 0 up"));
    const QSet<QByteArray> acknowledged = acknowledgedTexts(*modules);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {killed.get(), host.get()}).isEmpty(); }, 60000))
        << show(missing(acknowledged, {killed.get(), host.get()}));
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
}

// The host hangs (SIGSTOP) while fires come in, past the contact time-out
// (the shortest the host can set), then goes on (SIGCONT). Brennor drops the
// link at the time-out, as it should, and takes it up again when the host
// asks for it (NWM:INIT): every fire it acknowledged meanwhile reaches the
// host, and the loss and the regain are said once each, in the error file
// and on standard error.
TEST_F(RestartFaultE2E, AHostThatHangsPastTheTimeOutGetsEveryAcknowledgedEventWhenItGoesOn)
{
    useNodes(1, 5);
    startBrennorWithHost();
    host->say("send 0 TMO:10");
    ASSERT_TRUE(host->waitForLine("REPLY 0 NAK:TMO:10")) << host->lines().join('\n').constData();
    auto modules = startModules("1..5");
    storm(*modules, "A", 5, 10);
    ASSERT_TRUE(PumpUntil([&] { return recordedTexts(*host).size() >= 10; }, 30000));

    const pid_t pid = pid_t(host->process().processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    storm(*modules, "B", 5, 20);
    // The time-out passes with the host stopped: the loss is noted for it.
    const auto lost = [&] { return ini("\\Temp\\Intercom.Zek", "0", "LostDDE") != "<missing>"; };
    EXPECT_TRUE(PumpUntil(lost, 60000)) << errorFile().right(2000).constData();
    storm(*modules, "C", 5, 10);
    EXPECT_TRUE(PumpUntil([&] { return acknowledgements(*modules) == 200; }, 30000))
        << modules->lines().join('\n').right(3000).constData();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    const QSet<QByteArray> acknowledged = acknowledgedTexts(*modules);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 60000))
        << show(missing(acknowledged, {host.get()}));
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
    const QByteArray said = brennor->process().readAllStandardError();
    for (const QByteArray& line : {QByteArray(" has sent nothing for 10 s: contact lost"),
                                   QByteArray(" s of silence: contact regained")}) {
        EXPECT_EQ(errorFile().count(line), 1) << line.constData() << '\n' << errorFile().right(3000).constData();
        EXPECT_EQ(said.count(line), 1) << line.constData() << '\n' << said.right(3000).constData();
    }
}

TEST_F(RestartFaultE2E, BrennorKilledInAStormDeliversEveryEventItHadAcknowledgedOnceStartedAgain)
{
    useNodes(1, 10);
    startBrennorWithHost();
    auto modules = startModules("1..10");
    // Killed in the storm, however fast Brennor takes it: its second half
    // is still on its way when the kill comes.
    storm(*modules, "S", 10, 100);
    ASSERT_TRUE(PumpUntil([&] { return acknowledgements(*modules) >= 150; }, 30000));
    storm(*modules, "T", 10, 200);
    killHard(*brennor);
    const QSet<QByteArray> acknowledged = acknowledgedTexts(*modules);
    ASSERT_LT(acknowledged.size(), 3000) << "killed before the storm was over";

    brennor = startBrennor();
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 60000))
        << show(missing(acknowledged, {host.get()}));
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
}

// More leftovers than the host ring holds, named across 999 -> 1000: none
// is dropped and the host gets them in the order they were written.
TEST_F(RestartFaultE2E, EveryTransferFileACrashedRunLeftReachesTheHostOldestFirst)
{
    constexpr int Leftovers = 80;
    const QDateTime written = QDateTime::currentDateTime().addSecs(-3600);
    QByteArrayList expected;
    for (int i = 0; i < Leftovers; ++i) {
        const QString file = folder.file("Temp/" + QString::number(960 + i) + ".KVN");
        const std::array<qint32, 25> data{};
        expected << "L" + QByteArray::number(i);
        halvex::WriteNWMData(file.toLocal8Bit(), 1, halvex::MakeInputNumber(1, 1, 12, 0), data.data(), int(data.size()),
                             expected.last(), "", "", -1);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(written.addSecs(i), QFileDevice::FileModificationTime));
    }
    startBrennorWithHost();
    // A file may be read twice (shown again before its acknowledgement was
    // taken); the order in which each first came is what counts.
    const auto firstSeen = [&] {
        QByteArrayList texts;
        for (const QByteArray& text : recordedTexts(*host))
            if (!texts.contains(text))
                texts << text;
        return texts;
    };
    ASSERT_TRUE(PumpUntil([&] { return firstSeen().size() >= Leftovers; }, 60000)) << firstSeen().join(' ').constData();
    EXPECT_EQ(firstSeen(), expected);
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
}

} // namespace
