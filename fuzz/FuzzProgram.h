#pragma once
// The world a fuzz target of a program's core runs in: a core application
// object, the program's profile, one scratch program folder (ZEK1_HOME), a
// clock that moves only when the target says and sounds that are not heard.
// The folder is emptied and the clock set back before each input, so what
// one input did never steers the next and the disk footprint stays that of
// one input.
#include "common/Program.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/Sound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class FuzzProgram {
public:
    // Call once, before any path is worked out.
    explicit FuzzProgram(const ProgramProfile& profile)
    {
        qputenv("ZEK1_HOME", QFile::encodeName(dir_.path()));
        SetProgram(profile);
        rt::SetClock(&clock_);
        sound::SetOutput(&silence_);
    }

    // Empties the program folder, makes the host's tree again and sets the
    // clock back.
    void Clear() const
    {
        clock_.ms = 0;
        QDir folder(dir_.path());
        for (const QFileInfo& entry : folder.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)) {
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        for (const char* sub : {"Temp", "Data", "System"})
            folder.mkpath(sub);
    }

    // Moves the clock on.
    void Advance(qint64 ms) const { clock_.ms += ms; }

    QString File(const QString& relative) const { return dir_.path() + '/' + relative; }
    void Write(const QString& relative, const QByteArray& bytes) const
    {
        const QString path = File(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            __builtin_trap(); // the scratch folder must take what the target writes
    }
    QByteArray Read(const QString& relative) const
    {
        QFile file(File(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    struct SteppedClock : rt::Clock {
        QDateTime Now() const override { return QDateTime(QDate(2026, 12, 14), QTime(10, 20, 30)).addMSecs(ms); }
        qint64 MonotonicMs() const override { return 1'000'000 + ms; }
        double Rnd() override { return 0.5; }
        void SleepMs(int) override {}
        qint64 ms = 0;
    };
    struct Silence : sound::SoundOutput {
        void Beep() override {}
        void PlayAsync(const QString&) override {}
    };

    int argc_ = 1;
    char name_[8] = "fuzzing";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    QTemporaryDir dir_;
    mutable SteppedClock clock_;
    Silence silence_;
};
