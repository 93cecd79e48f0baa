#pragma once
#include <QtGlobal>

// Plays \System\ZEK<nn>.wav without waiting, or beeps when it is missing.
// Any failure inside is ignored.
void PlaySystemSound(qint16 number);
