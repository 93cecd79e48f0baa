/*
 * Plays the numbered system sound file without waiting, or beeps when that file is absent, with
 * any failure inside ignored.
 */
#include "common/SystemSound.h"

#include "common/ErrorHandling.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/sound/Sound.h"

void PlaySystemSound(qint16 number)
{
    SilentStep([&] {
        // The number is padded to two digits, so 7 looks for ZEK07.wav.
        const QString file = rt::ResolvePath("\\System\\ZEK" + rt::Format(number, "00") + ".wav");
        if (rt::FileExists(file))
            sound::output().PlayAsync(file);
        else
            sound::output().Beep();
    });
}
