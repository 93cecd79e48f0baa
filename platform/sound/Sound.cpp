#include "platform/sound/Sound.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

namespace sound {

void SoundOutput::Beep()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

void SoundOutput::PlayAsync(const QString& wavFile)
{
    static const QString player = QStandardPaths::findExecutable("aplay");
    if (player.isEmpty() || !QProcess::startDetached(player, {"-q", wavFile}))
        Beep();
}

namespace {
SoundOutput*& installed()
{
    static SoundOutput* o = nullptr;
    return o;
}
} // namespace

SoundOutput& output()
{
    static SoundOutput real;
    return installed() ? *installed() : real;
}

void SetOutput(SoundOutput* o) { installed() = o; }

} // namespace sound
