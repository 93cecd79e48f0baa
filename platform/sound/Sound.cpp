#include "platform/sound/Sound.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace sound {

// Without a window system there is nothing to beep with; the window
// library installs an output that beeps (UseWindowSound).
void SoundOutput::Beep() {}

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
