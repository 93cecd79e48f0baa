#pragma once
// The countdown engine in a fresh program folder, with a clock that moves
// only when the test ticks and sounds that are counted, not heard.
#include "common/Program.h"
#include "countdown/ElvoraCountdown.h"
#include "countdown/Tickvane.h"
#include "support/FakeClock.h"
#include "support/QtPrint.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"

#include <QMap>
#include <gtest/gtest.h>

// Colours of the built-in dual-stage table and the single-stage defaults.
inline constexpr qint32 Black = 0, White = 16777215, Yellow = 65535, Green = 65280, Orange = 26367, Red = 255;

struct CountdownFixture : ::testing::Test {
    CountdownFixture()
    {
        SetProgram(Tickvane::Profile());
        QObject::connect(&countdown, &ElvoraCountdown::shutdownRequested, [this] { ++shutdowns; });
        folder.write("System/Zek05.wav", "tick");
        folder.write("System/Zek06.wav", "end");
    }
    ~CountdownFixture() override { SetProgram(ProgramProfile{}); }

    // Sets the keys of one event-type section (CR LF lines "Key=Value").
    void eventType(int handle, const QByteArray& keys)
    {
        types[handle] = keys;
        QByteArray file;
        for (auto it = types.begin(); it != types.end(); ++it)
            file += "[" + QByteArray::number(it.key()) + "]\r\n" + it.value();
        folder.write("Data/Eventtyp.qev", file);
    }
    void request(const QString& name, const QByteArray& body) { folder.write("Temp/" + name, body); }
    static QByteArray alarmBody(qint32 event, int handle, const QByteArray& more = {})
    {
        return "[Alarm]\r\nEventNumber=" + QByteArray::number(event) + "\r\nEventTypeHandle="
            + QByteArray::number(handle) + "\r\nAlarm=True\r\n" + more;
    }
    // Reads an alarm request at once, as the tick's scan would.
    void alarm(qint32 event, int handle, const QByteArray& more = {})
    {
        request("0.tickvane", alarmBody(event, handle, more));
        countdown.LoadCountdownData("0.tickvane");
    }
    void load(const QByteArray& body)
    {
        request("0.tickvane", body);
        countdown.LoadCountdownData("0.tickvane");
    }
    void tick()
    {
        clock.advance(1000);
        countdown.tmrTickvane_Timer();
    }
    QList<qint32> queued() const
    {
        QList<qint32> events;
        for (int p = 1; p <= countdown.Queue().Count(); ++p)
            events << countdown.Queue().Item(p).lEventNumber;
        return events;
    }
    const CountdownDisplay& shown() const { return countdown.Display(); }
    QByteArray errors() const { return folder.read("System/Tickvane.err"); }
    int played(const char* file) const { return sound.played.count(folder.file(file)); }

    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
    ElvoraCountdown countdown;
    QMap<int, QByteArray> types;
    int shutdowns = 0;
};
