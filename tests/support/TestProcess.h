#pragma once
// A real program started by an end-to-end test and its output lines.
#include "support/Pump.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QProcess>

// The build folder, where the programs and simulators are: ZEK1_BUILD_DIR,
// else the test program's parent folder.
inline QString TestBuildDir()
{
    const QString dir = qEnvironmentVariable("ZEK1_BUILD_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() + "/.." : dir;
}

// A program started for one test, killed at the end of it if still running.
class TestProcess {
public:
    explicit TestProcess(const QString& program) { process_.setProgram(program); }
    ~TestProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QProcess& process() { return process_; }

    // Standard output so far, one entry per complete line.
    QByteArrayList lines()
    {
        output_ += process_.readAllStandardOutput();
        QByteArrayList all = output_.split('\n');
        all.removeLast(); // the line still being written
        return all;
    }
    // Index of the first line from `from` on that starts with the text; -1 when none.
    qsizetype indexOf(const QByteArray& start, qsizetype from = 0)
    {
        const QByteArrayList all = lines();
        for (qsizetype i = from; i < all.size(); ++i)
            if (all[i].startsWith(start))
                return i;
        return -1;
    }
    bool waitForLine(const QByteArray& start, int ms = 30000)
    {
        return PumpUntil([&] { return indexOf(start) >= 0; }, ms);
    }
    bool waitForEnd(int ms = 30000)
    {
        return PumpUntil([&] { return process_.state() == QProcess::NotRunning; }, ms);
    }
    void say(const QByteArray& scriptLine) { process_.write(scriptLine + '\n'); }

private:
    QProcess process_;
    QByteArray output_;
};
