// Maivel's host commands through the common dispatcher with its own row:
// event records, window commands and report requests of command files.
#include "EMLFixture.h"

#include "EML_NWM/EMLHostCommands.h"
#include "support/Pump.h"
#include "support/SmallFileSystem.h"
#include "platform/halvex/HostFiles.h"
#include "platform/hostlink/DdeClientLabel.h"

#include <QCoreApplication>
#include <functional>
#include <ostream>
#include <string>

namespace {

struct EMLHostCommands : EMLFixture {
    EMLHostCommands()
    {
        EMLWindowRequests windows;
        windows.ShowRoutingList = [this] { requests << "RoutingList"; };
        windows.ShowSetup = [this] { requests << "Setup"; };
        windows.ShowAbout = [this] { requests << "About"; };
        windows.CloseSecondaryWindows = [this] { requests << "Close"; };
        SetHostProfile(MaivelDispatchProfile(windows));
        AttachHostLabels(nullptr, &rx, &tx);
    }

    QByteArrayList hostLogTexts() const
    {
        QByteArrayList texts;
        QDir temp(folder.file("Temp"));
        for (const QString& f : temp.entryList({"*.EML"}, QDir::Files))
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(temp.filePath(f)))
                if (const auto* line = std::get_if<halvex::LogRecord>(&r))
                    texts << line->text;
        return texts;
    }

    QByteArray commandFile(const QList<halvex::CommandRecord>& records)
    {
        const QString path = folder.file("Temp/Cmd1.mtx");
        halvex::WriteCommandFile(path, records);
        return path.toLocal8Bit();
    }

    static halvex::CommandRecord reportRecord(qint32 action, qint32 report, qint32 group, qint32 days, qint32 csv)
    {
        halvex::CommandRecord r;
        r.dat[8] = action;
        r.dat[20] = report;
        r.dat[13] = group;
        r.dat[14] = days;
        r.dat[15] = csv;
        return r;
    }

    DdeClientLabel rx;
    Label tx;
    QByteArrayList requests;
};

TEST_F(EMLHostCommands, AnEventRecordIsQueuedLoggedAndAnswered)
{
    group(1, "", {"a@site.org"});
    const QByteArray text = "EMX:" + record("DEVICE IN FIRE", "In the Main Reception");
    rx.SetCaption(text);
    EXPECT_EQ(EmailQ().QueueCount(), 1);
    // Once the queue's file holding it is in place.
    EXPECT_TRUE(PumpUntil([&] { return tx.Caption() == "NAK:" + text; })) << tx.Caption().constData();
    EXPECT_EQ(rx.Caption(), text) << "the receive label keeps the text";
    EXPECT_TRUE(debugLog().contains(" : Added to queue: " + text.mid(4, 64) + "...\r\n")) << debugLog().constData();
}

TEST_F(EMLHostCommands, ReportRequestsOfACommandFile)
{
    group(2, "", {"two@site.org"});
    group(5, "", {"five@site.org"});
    const QByteArray file = commandFile({reportRecord(3, 702, 0, 7, 1), reportRecord(11, 702, 0, 7, 1),
                                         reportRecord(11, 703, 0, 7, 1), reportRecord(15, 701, 0, 1, 0)});
    rx.SetCaption("MTX:" + file);

    ASSERT_EQ(EmailQ().QueueCount(), 2);
    EXPECT_EQ(EmailQ().TopSubject(), "ZEK1 Report: The Last 7 Day's Events");
    EXPECT_EQ(EmailQ().TopSendAsCSV(), 1);
    // Answered once the queue files it wrote have their names on disk.
    EXPECT_TRUE(PumpUntil([&] { return tx.Caption() == "NAK:MTX:" + file; })) << tx.Caption().constData();
    const QByteArray log = debugLog();
    EXPECT_TRUE(log.contains(" : x: 4\r\n"));
    EXPECT_EQ(log.count(" : gen control\r\n"), 2);
    EXPECT_TRUE(log.contains(" : Report added 702>>> 0  0  7  1  0  0\r\n")) << log.constData();
    EXPECT_EQ(log.count("Report added"), 1) << "report code 703 queues nothing";
}

// The host is answered once what it asked for is kept: an alarm receipted,
// or a report request answered, and then lost with a full disk would be the
// host's loss. While Temp/ is full the line that it waits is the moment an
// answer that did not wait would have gone.
struct KeptCommand {
    const char* name;
    qint32 group;
    // The host's text (a command file is written before Temp/ fills).
    std::function<QByteArray(EMLHostCommands&)> text;
    const char* waiting; // what the error file says waits
    friend void PrintTo(const KeptCommand& c, std::ostream* os) { *os << c.name; }
};

struct EMLKeptCommands : EMLHostCommands, ::testing::WithParamInterface<KeptCommand> {};

TEST_P(EMLKeptCommands, AreAnsweredOnlyOnceTheQueueFileIsWritten)
{
    const KeptCommand& c = GetParam();
    group(c.group, "", {"a@site.org"});
    SmallFileSystem temp(folder.file("Temp"), 64 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    const QByteArray text = c.text(*this);
    ASSERT_TRUE(temp.fill());
    rx.SetCaption(text);
    EXPECT_EQ(EmailQ().QueueCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return errorFile().contains(c.waiting); })) << errorFile().constData();
    // The write failed at once, before the loop turned: an answer that did
    // not wait would leave on a later turn, at the latest with the next
    // try. That try has failed too once the pause has grown, and the turns
    // it queued have run once a turn queued after them has.
    ASSERT_TRUE(PumpUntil([] { return EmailQ().File().Pause() > rt::RetryPause::First; }))
        << EmailQ().File().Pause().count();
    bool turned = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&turned] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(PumpUntil([&] { return turned; }));
    EXPECT_NE(tx.Caption(), "NAK:" + text) << "answered while it is in memory only";

    temp.freeUp();
    EXPECT_TRUE(PumpUntil([&] { return tx.Caption() == "NAK:" + text; }, 30000)) << tx.Caption().constData();
}

INSTANTIATE_TEST_SUITE_P(
    FullTemp, EMLKeptCommands,
    ::testing::Values(KeptCommand{"ReportRequest", 2,
                                  [](EMLHostCommands& t) {
                                      return "MTX:" + t.commandFile({EMLHostCommands::reportRecord(11, 701, 2, 1, 0)});
                                  },
                                  "waiting for it: the report request 701 for group 2"},
                      KeptCommand{"Alarm", 1,
                                  [](EMLHostCommands& t) {
                                      return "EMX:" + t.record("DEVICE IN FIRE", "In the Main Reception");
                                  },
                                  "waiting for it: the alarm \"DEVICE IN FIRE\" for group 1"}),
    [](const ::testing::TestParamInfo<KeptCommand>& info) { return std::string(info.param.name); });

TEST_F(EMLHostCommands, AReportForAGroupBeyond128IsTheDispatchersErrorAndTheReplyStillGoes)
{
    const QByteArray file = commandFile({reportRecord(11, 701, 200, 0, 0)});
    rx.SetCaption("MTX:" + file);
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_TRUE(errorFile().contains("labDDERX_ChangeError 9 (Subscript out of range) in procedure labDDERX_Change of "
                                     "Form frmMaivel"))
        << errorFile().constData();
    EXPECT_EQ(tx.Caption(), "NAK:MTX:" + file);
}

TEST_F(EMLHostCommands, WindowCommandsAndUnknownOnes)
{
    rx.SetCaption("EML:ROUTING");
    rx.SetCaption("EML:SETUPSHOW");
    rx.SetCaption("NWM:SHOWABOUT");
    rx.SetCaption("NWM:CLOSEALLWINDOWS");
    EXPECT_EQ(requests, (QByteArrayList{"RoutingList", "Setup", "About", "Close"}));
    EXPECT_EQ(tx.Caption(), "NAK:NWM:CLOSEALLWINDOWS");
    EXPECT_TRUE(hostLogTexts().isEmpty());

    rx.SetCaption("EML:SETUPHIDE");
    EXPECT_EQ(tx.Caption(), "NAK:EML:SETUPHIDE");
    rx.SetCaption("NWM:HELLO");
    EXPECT_EQ(tx.Caption(), "NAK:NWM:HELLO");
    EXPECT_EQ(hostLogTexts(), (QByteArrayList{"??[EMLNWM] From ZEK1: EML:SETUPHIDE", "??[EMLNWM] From ZEK1: NWM:HELLO"}));
    EXPECT_EQ(requests.size(), 4);

    rx.SetCaption("NWM:DEVANALOGREQ|4|1");
    EXPECT_EQ(tx.Caption(), "NAK:NWM:HELLO") << "no reply at all";
    EXPECT_TRUE(debugLog().contains(" : cmd$:DEVANALOGREQ|4|1\r\n"));
}

} // namespace
