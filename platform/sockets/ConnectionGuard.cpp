/*
 * Holds the connections on all listeners within limits. Each Accepted signal checks the
 * per-address and total limits, picks a connection with giveWay and aborts it through shed. A
 * timer drives Sweep for the first-frame and idle deadlines. Counts per reason build up in closed_
 * and crowded_, and each sweep empties them into one Report. SetLimits sets the capacity and
 * starts the timer; the constructor calls it with the defaults.
 */
#include "platform/sockets/ConnectionGuard.h"

#include "platform/runtime/Clock.h"
#include "platform/sockets/ServerSocket.h"

#include <QDir>
#include <algorithm>
#include <tuple>
#include <sys/resource.h>

namespace {

constexpr int MostSweepMs = 1000;
constexpr int LeastSweepMs = 50;
constexpr int AddressesNamed = 3;

bool open(const ServerConnection* c) { return c->State() != 0; }

// For example, 1500 ms gives "1.5 s".
QByteArray seconds(qint64 ms) { return QByteArray::number(double(ms) / 1000) + " s"; }

} // namespace

int HandleLimit()
{
    rlimit limit{};
    // When the limit is unknown or unlimited, -1 makes SetLimits keep MaxTotal.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return int(std::min<rlim_t>(limit.rlim_cur, rlim_t(INT_MAX)));
}

int HandlesOpen()
{
    const QDir fds("/proc/self/fd");
    // Without /proc/self/fd, the count is unknown.
    if (!fds.exists())
        return -1;
    // Less the one the listing itself holds.
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size()) - 1;
}

ConnectionGuard::ConnectionGuard(QList<ServerSocket*> servers, QObject* parent)
    : QObject(parent), servers_(std::move(servers))
{
    for (ServerSocket* server : servers_)
        connect(server, &ServerSocket::Accepted, this, [this](int, ServerConnection* c) { accepted(c); });
    connect(&sweep_, &QTimer::timeout, this, &ConnectionGuard::Sweep);
    // Applies the default limits, so capacity and the sweep timer are set before any caller's
    // SetLimits.
    SetLimits(limits_);
}

void ConnectionGuard::SetLimits(const ConnectionLimits& limits)
{
    limits_ = limits;
    capacity_ = limits_.MaxTotal;
    const int limit = HandleLimit();
    const int held = HandlesOpen();
    if (limit > 0 && held >= 0)
        capacity_ = std::max(1, std::min(capacity_, limit - (held - Open()) - HandleReserve));
    const qint64 shortest = std::min(limits_.FirstFrameMs, limits_.IdleMs);
    // The sweep runs every quarter of the shorter deadline, clamped to between 50 and 1000 ms.
    // Defaults: 30000 / 4 = 7500, so 1000; a FirstFrameMs of 120 gives 30, so 50.
    sweep_.start(int(std::clamp<qint64>(shortest / 4, LeastSweepMs, MostSweepMs)));
}

int ConnectionGuard::Open() const
{
    return count([](const ServerConnection*) { return true; });
}

template <typename Filter>
int ConnectionGuard::count(Filter&& take) const
{
    int n = 0;
    for (const ServerSocket* server : servers_)
        for (const ServerConnection* c : server->Connections())
            n += open(c) && take(c) ? 1 : 0;
    return n;
}

bool ConnectionGuard::newcomer(const ServerConnection* connection, qint64 now) const
{
    // Strictly less than, so at exactly FirstFrameMs a connection is no longer a newcomer,
    // matching the >= in Sweep.
    return now - connection->AcceptedMs() < limits_.FirstFrameMs;
}

void ConnectionGuard::accepted(ServerConnection* connection)
{
    const qint64 now = rt::clock().MonotonicMs();
    const QByteArray address = connection->RemoteAddress();
    const auto fromAddress = [&](const ServerConnection* c) { return !c->Known() && c->RemoteAddress() == address; };
    // The new connection is counted too; with 16 allowed, the 17th stranger goes over. Only a
    // stranger past its deadline is closed; when there is none, nothing is closed and the address
    // is not counted in crowded_.
    if (count(fromAddress) > limits_.MaxPerAddress
        && shed(giveWay([&](const ServerConnection* c) { return fromAddress(c) && !newcomer(c, now); }, now), OverAddress))
        ++crowded_[address];
    if (Open() > capacity_) {
        ServerConnection* other = giveWay([&](const ServerConnection* c) { return c != connection; }, now);
        // Any other connection is closed first; the new one is aborted only when giveWay finds
        // none, that is, when all others are kept.
        shed(other ? other : connection, OverTotal);
    }
}

template <typename Filter>
ServerConnection* ConnectionGuard::giveWay(Filter&& take, qint64 now) const
{
    // Strangers before known peers; of strangers, those past the
    // first-frame deadline before those within it; then the longest idle.
    // The older wins a tie.
    const auto order = [&](const ServerConnection* c) {
        // false sorts before true, so strangers come first. Among strangers, those past their
        // deadline come before newcomers, then the smaller LastReceivedMs (the longest idle). The
        // strict < keeps the first one met when two are equal.
        return std::tuple(c->Known(), !c->Known() && newcomer(c, now), c->LastReceivedMs());
    };
    ServerConnection* chosen = nullptr;
    for (const ServerSocket* server : servers_) {
        for (ServerConnection* c : server->Connections()) {
            if (!open(c) || c->Kept() || !take(c))
                continue;
            if (!chosen || order(c) < order(chosen))
                chosen = c;
        }
    }
    return chosen;
}

bool ConnectionGuard::shed(ServerConnection* connection, Reason reason)
{
    // When giveWay found nothing, nothing is counted.
    if (!connection)
        return false;
    connection->Abort();
    ++closed_[reason];
    return true;
}

void ConnectionGuard::Replace(ServerConnection* older)
{
    if (!open(older))
        return;
    // Close rather than Abort, so queued bytes are still sent.
    older->Close();
    ++closed_[Replaced];
}

void ConnectionGuard::Sweep()
{
    const qint64 now = rt::clock().MonotonicMs();
    for (const ServerSocket* server : servers_) {
        for (ServerConnection* c : server->Connections()) {
            if (!open(c))
                continue;
            // An unframed connection is judged only by its first-frame deadline while that
            // deadline has not passed. After it passes, the connection is closed as NoFrame, never
            // as Idle.
            if (!c->Framed() && now - c->AcceptedMs() >= limits_.FirstFrameMs)
                shed(c, NoFrame);
            else if (now - c->LastReceivedMs() >= limits_.IdleMs)
                shed(c, Idle);
        }
    }
    // One report per sweep also covers what accepted and Replace closed since the last sweep.
    report();
}

void ConnectionGuard::report()
{
    int total = 0;
    for (int n : closed_)
        total += n;
    if (total == 0)
        return;
    QByteArrayList why;
    if (closed_[OverAddress] > 0) {
        QByteArrayList named;
        // QMap iterates in key order, so the first three addresses in byte order are named.
        for (auto it = crowded_.cbegin(); it != crowded_.cend() && named.size() < AddressesNamed; ++it)
            named << it.key() + ": " + QByteArray::number(it.value());
        if (crowded_.size() > AddressesNamed)
            named << "...";
        why << QByteArray::number(closed_[OverAddress]) + " beyond " + QByteArray::number(limits_.MaxPerAddress)
                + " from one address (" + named.join(", ") + ")";
    }
    if (closed_[OverTotal] > 0)
        why << QByteArray::number(closed_[OverTotal]) + " beyond " + QByteArray::number(capacity_) + " in all";
    if (closed_[NoFrame] > 0)
        why << QByteArray::number(closed_[NoFrame]) + " without a whole frame within " + seconds(limits_.FirstFrameMs);
    if (closed_[Idle] > 0)
        why << QByteArray::number(closed_[Idle]) + " idle for " + seconds(limits_.IdleMs);
    if (closed_[Replaced] > 0)
        why << QByteArray::number(closed_[Replaced]) + " replaced by a newer connection of their peer";
    // The counts reset, so each Report covers only what was closed since the previous one.
    std::fill(std::begin(closed_), std::end(closed_), 0);
    crowded_.clear();
    emit Report("closed " + QByteArray::number(total) + (total == 1 ? " connection: " : " connections: ")
                + why.join("; "));
}
