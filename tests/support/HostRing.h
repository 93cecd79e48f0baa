#pragma once
// What the program has queued for the host to collect.
#include <QByteArrayList>

// The texts waiting in the host ring, oldest first; not those waiting
// outside it for room (HostLink().HostRingOverflow).
QByteArrayList HostRingTexts();
