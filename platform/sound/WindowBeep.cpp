/*
 * Installs through SetOutput a sound output whose Beep sounds the window system's beep only when
 * the running application is a QApplication.
 */
#include "platform/sound/WindowBeep.h"

#include "platform/sound/Sound.h"

#include <QApplication>

namespace sound {

namespace {
class WindowSoundOutput : public SoundOutput {
public:
    void Beep() override
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::beep();
    }
};
} // namespace

void UseWindowSound()
{
    static WindowSoundOutput output;
    SetOutput(&output);
}

} // namespace sound
