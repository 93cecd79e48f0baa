#pragma once
// Stands in for the computer's sounds while it lives: nothing is heard,
// and the beeps and played files are counted for the tests that look.
#include "platform/sound/Sound.h"

#include <QStringList>

struct RecordingSound : sound::SoundOutput {
    RecordingSound() { sound::SetOutput(this); }
    ~RecordingSound() override { sound::SetOutput(nullptr); }
    RecordingSound(const RecordingSound&) = delete;
    RecordingSound& operator=(const RecordingSound&) = delete;
    void Beep() override { ++beeps; }
    void PlayAsync(const QString& file) override { played << file; }
    int beeps = 0;
    QStringList played;
};
