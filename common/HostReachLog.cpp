#include "common/HostReachLog.h"

#include "common/ErrorFile.h"
#include "common/ProgramStart.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Paths.h"

namespace {
constexpr qint64 MinuteMs = 60'000;
}

void HostReachLog::Report(const QString& socket, const QByteArray& problem)
{
    change({socket, problem, {}});
}

void HostReachLog::Linked(const QString& socket, const QByteArray& item) { change({socket, {}, item}); }

void HostReachLog::change(const Reach& now)
{
    if (current_ == now)
        return;
    current_ = now;
    ++changes_;
    settle();
}

void HostReachLog::Tick() { settle(); }

void HostReachLog::settle()
{
    if (!current_ || current_ == written_)
        return;
    // The first contact is what is expected: no line until the link is made.
    if (!written_ && current_->problem.isEmpty() && current_->item.isEmpty()) {
        written_ = current_;
        changes_ = 0;
        return;
    }
    if (!roomForALine())
        return;
    QByteArray line = lineFor(*current_);
    if (changes_ > 1)
        line += " (" + QByteArray::number(changes_) + " changes since the last line)";
    changes_ = 0;
    written_ = current_;
    write(line);
}

void HostReachLog::WaitingForChannel(const QString& currentNwm, qint16 typeCode)
{
    write(rt::PathBytes(currentNwm) + " gives this program no channel ([DDEChannel] " + QByteArray::number(typeCode)
          + "); it waits for the host to assign one");
}

void HostReachLog::ChannelFound(const QString& currentNwm, qint16 typeCode, qint16 channel)
{
    write(rt::PathBytes(currentNwm) + " gives this program channel " + QByteArray::number(channel) + " ([DDEChannel] "
          + QByteArray::number(typeCode) + ") now; it takes it");
}

void HostReachLog::HostEnds(const QByteArray& item, bool waitingAtLink)
{
    QByteArray line = "the host's NWM:END in its item " + item + " ends this program";
    if (waitingAtLink)
        line += "; it was already waiting there when the link was made (left by the host's earlier END), and ends"
                " every start until the host writes another text into that item";
    write(line);
}

void HostReachLog::write(const QByteArray& line)
{
    LogMessageToErrorFile("Host link: " + line);
    SayOnStandardError("Host link: " + line);
}

bool HostReachLog::roomForALine()
{
    const qint64 now = rt::clock().MonotonicMs();
    while (!lineTimes_.isEmpty() && now - lineTimes_.first() >= MinuteMs)
        lineTimes_.removeFirst();
    if (lineTimes_.size() >= LinesPerMinute)
        return false;
    lineTimes_.append(now);
    return true;
}

QByteArray HostReachLog::lineFor(const Reach& now) const
{
    const QByteArray socket = "the host at " + rt::PathBytes(now.socket);
    if (!now.item.isEmpty())
        return "linked to the item " + now.item + " of " + socket;
    if (now.problem.isEmpty())
        return "contact with " + socket + " is back";
    if (written_ && written_->problem.isEmpty())
        return "contact with " + socket + " lost (" + now.problem + ")";
    return "cannot reach " + socket + " (" + now.problem + ")";
}
