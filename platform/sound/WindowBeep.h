#pragma once
// The window system's beep, for programs that run with windows: installs
// a sound output whose Beep is the window system's. Part of the platform's
// window library; the sound layer itself links no widgets.
namespace sound {
void UseWindowSound();
}
