#pragma once
// The computer's beep and asynchronous WAV playback. Neither waits nor fails.
#include <QString>

namespace sound {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    virtual void Beep();
    // Starts playing the file and returns at once; beeps where nothing can play.
    virtual void PlayAsync(const QString& wavFile);
};

// The program's sound output; tests install a recording one (nullptr restores).
SoundOutput& output();
void SetOutput(SoundOutput* o);

} // namespace sound
