#pragma once
// The zek1host program started for a test in a program folder, and the
// event lines it has printed so far.
#include "support/Pump.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>

// The build folder is ZEK1_BUILD_DIR, or the one this test program was built in.
inline QString HostBinary()
{
    EnsureApplication();
    QString build = qEnvironmentVariable("ZEK1_BUILD_DIR");
    if (build.isEmpty())
        build = QCoreApplication::applicationDirPath() + "/..";
    return build + "/tools/zek1host/zek1host";
}

// The zek1host process and the event lines it has printed so far.
class HostProcess {
public:
    explicit HostProcess(const QString& home) : home_(home)
    {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { collect(); });
    }
    ~HostProcess() { Stop(); }

    // Ends the program through its script, or kills it when it does not end.
    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        if (!PumpUntil([this] { return process_.state() == QProcess::NotRunning; }, 30000))
            process_.kill();
        process_.waitForFinished(1000);
    }

    bool Start(const QStringList& extra = {})
    {
        process_.start(HostBinary(), QStringList{"--home", home_, "--poll-ms", "40"} + extra);
        return process_.waitForStarted(WaitMs(30000)) && WaitFor("READY ");
    }
    void Script(const QByteArray& line) { process_.write(line + '\n'); }

    // Waits for a line that begins with the prefix, after the first `from` lines.
    bool WaitFor(const QByteArray& prefix, int from = 0, int ms = 30000)
    {
        return PumpUntil([&] { return IndexOf(prefix, from) >= 0; }, ms);
    }
    int IndexOf(const QByteArray& prefix, int from = 0) const
    {
        for (int i = from; i < lines_.size(); ++i) {
            if (lines_.at(i).startsWith(prefix))
                return i;
        }
        return -1;
    }
    int Count(const QByteArray& prefix) const
    {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const QByteArray& l) { return l.startsWith(prefix); }));
    }
    // The lines from the first beginning with `first` on, without polls and
    // the empty-ring answers.
    QByteArrayList From(const QByteArray& first) const
    {
        QByteArrayList out;
        const int start = IndexOf(first);
        for (int i = start; start >= 0 && i < lines_.size(); ++i) {
            const QByteArrayList words = lines_.at(i).split(' ');
            const bool emptyRing = words.at(0) == "REPLY" && words.size() > 2 && words.at(2).startsWith('+');
            if (words.at(0) != "POLL" && !emptyRing)
                out.append(lines_.at(i));
        }
        return out;
    }
    int Lines() const { return static_cast<int>(lines_.size()); }
    QProcess& Process() { return process_; }

private:
    void collect()
    {
        partial_ += process_.readAllStandardOutput();
        for (qsizetype end = partial_.indexOf('\n'); end >= 0; end = partial_.indexOf('\n')) {
            lines_.append(partial_.left(end));
            partial_.remove(0, end + 1);
        }
    }

    struct Application {
        Application() { EnsureApplication(); } // before the process object
    } application_;
    QString home_;
    QProcess process_;
    QByteArray partial_;
    QByteArrayList lines_;
};
