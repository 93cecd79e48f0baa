// The critical-error alarm: what reaches the host and when the window shows.
#include "EMLFixture.h"

#include "EML_NWM/NWMCriticalError.h"
#include "EML_NWM/windows/frmNWMCriticalError.h"
#include "platform/halvex/HostFiles.h"

#include <QDir>
#include <QPushButton>

namespace {

// handedOver reads every .EML transfer file in Temp, ordered by the number before the first dot so
// 10 sorts after 9, and flattens event and log records into text, skipping any other kind.
struct CriticalError : EMLFixture {
    CriticalError() { HostLink().NwmChannel = 1; }

    // Every record the host was handed, as "EVENT <text1> <state>" or "LOG <text>".
    QByteArrayList handedOver() const
    {
        QByteArrayList lines;
        QDir temp(folder.file("Temp"));
        QStringList files = temp.entryList({"*.EML"}, QDir::Files);
        std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
            return a.section('.', 0, 0).toLongLong() < b.section('.', 0, 0).toLongLong();
        });
        for (const QString& f : files)
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(temp.filePath(f))) {
                if (const auto* e = std::get_if<halvex::EventRecord>(&r))
                    lines << "EVENT " + e->text1 + " " + QByteArray::number(e->state);
                else if (const auto* l = std::get_if<halvex::LogRecord>(&r))
                    lines << "LOG " + l->text;
            }
        return lines;
    }

    NWMCriticalError alarm;
    // The window is built over the alarm, so it is declared after it.
    frmNWMCriticalError window{alarm};
};

TEST_F(CriticalError, RequiredWithoutResetReportsOnceAndShowsAtEveryCheck)
{
    // With the sound file present each check plays it, five plays in all, yet the loss reaches the
    // host once, as an event with state -1 and one log line.
    folder.write("System/Zek04.wav", "RIFF");
    EXPECT_EQ(window.windowTitle(), "CRITICAL ERROR : MAIVEL");
    alarm.tmrNCECheck_Timer();
    EXPECT_FALSE(window.isVisible()) << "not required";
    alarm.bNCEErrorRequired = true;
    for (int check = 0; check < 5; ++check)
        alarm.tmrNCECheck_Timer();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(sound.played.size(), 5);
    EXPECT_EQ(handedOver(), (QByteArrayList{"EVENT All Node Communications Lost -1", "LOG All Node Communications Lost"}));
    EXPECT_EQ(NWMCriticalError::AlarmInputNumber(), halvex::MakeInputNumber(0, 0, 12, 0));
}

TEST_F(CriticalError, DismissBeforeTheFirstCheckStillReportsTheLossButShowsNothing)
{
    // Dismissing before any check reports the dismissal first, with state 0; the first check still
    // reports the loss but neither shows the window nor plays a sound.
    alarm.bNCEErrorRequired = true;
    window.Command1->click();
    alarm.tmrNCECheck_Timer();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(sound.played.isEmpty());
    EXPECT_EQ(handedOver(), (QByteArrayList{"EVENT Critical Error Dialog Dismissed 0", "LOG Critical Error Dialog Dismissed",
                                            "EVENT All Node Communications Lost -1", "LOG All Node Communications Lost"}));
}

TEST_F(CriticalError, ResetReportsARestorationOnlyAfterALoss)
{
    // With no loss yet, a reset hands nothing over and only starts the check timer; after a loss
    // it hides the window, clears the shown flag and logs the restoration.
    alarm.ResetCriticalCommsTimer();
    EXPECT_TRUE(handedOver().isEmpty());
    EXPECT_TRUE(alarm.tmrNCECheck.isActive());

    alarm.bNCEErrorRequired = true;
    alarm.tmrNCECheck_Timer();
    alarm.ResetCriticalCommsTimer();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(alarm.bNCEErrorShown);
    EXPECT_EQ(handedOver().last(), "LOG Node Communications Restored");
    // With the error still required, the next check reports the loss again.
    alarm.tmrNCECheck_Timer();
    EXPECT_EQ(handedOver().count("EVENT All Node Communications Lost -1"), 2) << "still required: reported again";
}

} // namespace
