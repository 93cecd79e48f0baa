#pragma once
// A network manager's host conversation without a host: the test plays the
// host by setting the receive label's caption and reading the transmit
// label, and reads the host log lines from the transfer files.
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/frmNWMZEK1Fault.h"
#include "platform/halvex/HostFiles.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/sound/Sound.h"
#include "support/FakeClock.h"
#include "support/HostRing.h"
#include "support/Pump.h"
#include "support/QtApp.h"
#include "support/QtPrint.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>

struct HostConversationFixture : ::testing::Test {
    HostConversationFixture()
    {
        ProgramProfile program;
        program.major = 2;
        program.minor = 1;
        program.revision = 45;
        SetProgram(program);
        // The fault window follows host contact as in a program with windows.
        SubscribeCommonWindows();
        UseProfile(BrennorHostProfile());
        HostLink() = HostLinkState{};
        ResetHostLinkState();               // as at the program's start
        HostLink().TransferFileCounter = 0; // file names the tests foresee
        AttachHostLabels(nullptr, &rx, &tx);
    }
    ~HostConversationFixture() override
    {
        UnloadFaultWindow();
        HostLink() = HostLinkState{};
        SetHostProfile(BrennorHostProfile());
        SetProgram(ProgramProfile{});
    }

    // A program's row with recording hooks in place of its windows.
    void UseProfile(HostDispatchProfile profile)
    {
        profile.EndProgram = [this] { ++programEnds; };
        profile.CloseSecondaryWindows = [this] { calls << "CloseSecondaryWindows"; };
        profile.ShowTestBox = [this] { calls << "ShowTestBox"; };
        profile.UnloadTestBox = [this] { calls << "UnloadTestBox"; };
        profile.ShowAbout = [this] { calls << "ShowAbout"; };
        SetHostProfile(profile);
    }

    // The host writes a text into its item for this program.
    void host(const QByteArray& text) { rx.SetCaption(text); }

    // Writes a transfer file with one record and hands it over.
    QByteArray handOverTransferFile()
    {
        const QByteArray file = GetTransferFile();
        halvex::LogMessageToZEK1(9, 0, "record", file, 3);
        SendTransferFile();
        return file;
    }

    // The host log lines in every transfer file, oldest file first.
    QList<halvex::LogRecord> hostLog() const
    {
        QList<halvex::LogRecord> lines;
        QDir temp(folder.file("Temp"));
        QStringList files = temp.entryList({"*." + QString::fromLatin1(Program().transferExtension)}, QDir::Files);
        std::sort(files.begin(), files.end(),
                  [](const QString& a, const QString& b) { return a.section('.', 0, 0).toLongLong() < b.section('.', 0, 0).toLongLong(); });
        for (const QString& f : files)
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(temp.filePath(f)))
                if (const auto* line = std::get_if<halvex::LogRecord>(&r))
                    lines << *line;
        return lines;
    }
    QByteArrayList hostLogTexts() const
    {
        QByteArrayList texts;
        for (const halvex::LogRecord& r : hostLog())
            texts << r.text;
        return texts;
    }

    // Lets events run until the condition holds, at most half a minute.
    static bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < WaitMs(30000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    QByteArray errorFile() const { return folder.read("System/KVNNWM.Err"); }

    QByteArrayList ringEntries() const { return HostRingTexts() + HostLink().HostRingOverflow; }

    QApplication& app = QtApp(); // before any window or label
    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
    DdeClientLabel rx;
    Label tx;
    int programEnds = 0;
    QByteArrayList calls;
};
