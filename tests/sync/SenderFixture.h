#pragma once
// Orlaine's sending side in the test's own process: the transfer queue and
// the engine over the still clock, ticked one at a time by the test, so
// that a transfer gap costs no waiting.
#include "SyncFixture.h"
#include "support/Pump.h"
#include "sync/TransferEngine.h"

#include <vector>

class SenderFixture : public SyncFixture {
protected:
    SenderFixture()
    {
        EnsureApplication();
        QDir(folder.path()).mkpath("Sync/Out");
        QObject::connect(&engine, &TransferEngine::statusChanged, [this] { ++ticksEnded; });
    }

    // One tick to its end; the timer stays off so only the test ticks.
    void tick(int advanceSeconds = 10)
    {
        clock.advance(advanceSeconds * 1000);
        const int before = ticksEnded;
        engine.tmrTX_Timer();
        // A tick past its gates is logging in by now.
        if (engine.ftpSync().GetState() != FtpClient::NotConnected)
            PumpUntil([&] { return ticksEnded > before; }, 60000);
        engine.tmrTX().stop();
    }
    // Queues a file of the program folder for `destination` under its host
    // path, as a control file names it.
    QByteArray queue(const QString& relative, const QByteArray& destination = "127.0.0.1")
    {
        if (!QFile::exists(folder.file(relative)))
            makeFile(relative);
        const QByteArray path = "C:\\ZEK1\\" + relative.toLatin1().replace('/', '\\');
        log.SetVerbose(false);
        transfers.AddTransfer(destination, path);
        return path;
    }
    std::vector<int> tries() const
    {
        std::vector<int> t;
        for (int i = 0; i < transfers.Count(); ++i)
            t.push_back(transfers.Item(i).Tries);
        return t;
    }

    OrlaineLog log;
    TransferQueue transfers{log};
    TransferEngine engine{transfers, log};
    int ticksEnded = 0;
};
