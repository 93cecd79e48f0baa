/*
 * Copies the host ring's texts from the read index up to the write index, wrapping at
 * HostRingSize.
 */
#include "support/HostRing.h"

#include "common/HostLink.h"

QByteArrayList HostRingTexts()
{
    QByteArrayList texts;
    const HostLinkState& s = HostLink();
    for (int i = s.HostRingReadIndex; i != s.HostRingWriteIndex; i = (i + 1) % HostRingSize)
        texts << s.HostRing[size_t(i)];
    return texts;
}
