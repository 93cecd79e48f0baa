#include "common/ConnectionSettings.h"

#include "common/ErrorFile.h"
#include "common/Settings.h"

#include <algorithm>

namespace {

constexpr char Section[] = "Connections";
constexpr int MostConnections = 100000;
constexpr int MostSeconds = 86400;
constexpr int FallbackNodeTimeout = 60;
// A node that falls silent past its time-out may still speak again on the
// same connection: only a connection silent far longer is taken for dead.
constexpr qint64 IdleTimeoutsPerNode = 10;
constexpr qint64 LeastIdleSeconds = 600;

// The key as a whole number from low to high; the default otherwise.
qint64 wholeNumber(const QByteArray& file, const char* key, qint64 low, qint64 high, qint64 fallback)
{
    const QByteArray text = ReadFromIniFile(Section, key, QByteArray::number(fallback), file).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok && value >= low && value <= high)
        return value;
    LogMessageToErrorFile(file + " [" + Section + "] " + key + ": \"" + text + "\" is not a whole number from "
                          + QByteArray::number(low) + " to " + QByteArray::number(high) + "; "
                          + QByteArray::number(fallback) + " used");
    return fallback;
}

} // namespace

ConnectionSettings ReadConnectionSettings(const QByteArray& file, int nodeTimeoutSeconds)
{
    const int nodeTimeout = nodeTimeoutSeconds > 0 ? nodeTimeoutSeconds : FallbackNodeTimeout;
    ConnectionSettings s;
    ConnectionLimits& l = s.limits;
    l.MaxTotal = int(wholeNumber(file, "MaxTotal", 1, MostConnections, l.MaxTotal));
    l.MaxPerAddress = int(wholeNumber(file, "MaxPerAddress", 1, MostConnections, l.MaxPerAddress));
    l.FirstFrameMs = 1000 * wholeNumber(file, "FirstFrameTimeout", 1, MostSeconds, l.FirstFrameMs / 1000);
    l.IdleMs = 1000 * wholeNumber(file, "IdleTimeout", 1, MostSeconds,
                                  std::max(LeastIdleSeconds, IdleTimeoutsPerNode * nodeTimeout));
    s.listenRetryMs = ReadListenRetryMs(file);
    return s;
}

int ReadListenRetryMs(const QByteArray& file)
{
    return int(1000 * wholeNumber(file, "ListenRetry", 1, 3600, ConnectionSettings().listenRetryMs / 1000));
}
