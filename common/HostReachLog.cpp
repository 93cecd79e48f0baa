/*
 * Turns the state of the host's socket into "Host link:" lines for SayEverywhere, holding back
 * lines that would flood the log. Report and Linked pass a new Reach to change, which ignores a
 * repeat, stamps when the state began and counts the change; settle then writes at most one line
 * per settled state, and Tick calls settle again so a state that was held back is written once it
 * has lasted. ContactLost must come before ContactRegained, since only it sets silentSince_. The
 * other reports write their line at once, without the limit.
 */
#include "common/HostReachLog.h"

#include "common/ErrorFile.h"
#include "common/ProgramStart.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Paths.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 MinuteMs = 60'000;

// The host's socket lets in its owner only: a host run as another user than
// the programs' is never reached, however often the link is tried. The
// line names both users and the fix.
QByteArray ownerAdvice(const QString& socket)
{
    // A socket that cannot be looked at, or that belongs to this program's own user, gets no
    // advice.
    struct stat status {};
    if (::stat(QFile::encodeName(socket).constData(), &status) != 0 || status.st_uid == ::geteuid())
        return {};
    const QByteArray owner = UserName(status.st_uid);
    const QByteArray self = UserName(::geteuid());
    return ": the socket belongs to " + owner + ", and this program runs as " + self + "; run the host as " + self
        + ", the programs' user, or the programs as " + owner;
}

// For 2 entries and 1 own record the result is "2 entries and 1 record of the program's own, not
// yet written wait for it"; a lone "1 entry" gives "waits".
QByteArray waitingFor(const HostReachLog::Waiting& waiting)
{
    QByteArrayList what;
    if (waiting.entries > 0)
        what << QByteArray::number(waiting.entries) + (waiting.entries == 1 ? " entry" : " entries");
    if (!waiting.collecting.isEmpty())
        what << "the records in " + waiting.collecting + ", not yet handed over";
    if (waiting.ownRecords > 0)
        what << QByteArray::number(waiting.ownRecords)
                + (waiting.ownRecords == 1 ? " record" : " records") + " of the program's own, not yet written";
    if (what.isEmpty())
        return "nothing waits for it";
    // The singular verb is used only when a single part is listed and that part counts exactly
    // one.
    const bool one = what.size() == 1 && (waiting.entries == 1 || waiting.ownRecords == 1);
    return what.join(" and ") + (one ? " waits" : " wait") + " for it";
}

// What the label reports when the system refuses its connect.
bool refusedByPermissions(const QByteArray& problem) { return problem == "permission denied"; }
} // namespace

void HostReachLog::Report(const QString& socket, const QByteArray& problem)
{
    change({socket, problem, {}});
}

void HostReachLog::Linked(const QString& socket, const QByteArray& item) { change({socket, {}, item}); }

// Every real change restarts the settling clock, and the counter collects the changes that go
// unwritten until the next line.
void HostReachLog::change(const Reach& now)
{
    if (current_ == now)
        return;
    current_ = now;
    currentSince_ = rt::clock().MonotonicMs();
    ++changes_;
    settle();
}

void HostReachLog::Tick() { settle(); }

void HostReachLog::settle()
{
    // Nothing has been reported yet, or the line for this state has already been written.
    if (!current_ || current_ == written_)
        return;
    // The first contact is what is expected: no line until the link is made.
    if (!written_ && current_->problem.isEmpty() && current_->item.isEmpty()) {
        written_ = current_;
        // The first contact is not counted among the changes named in the next line.
        changes_ = 0;
        return;
    }
    // When more lines than the limit were written in the last minute, the state must first hold
    // for SettledMs; until then Tick retries. roomForALine is asked first, so a line it allows is
    // counted at once.
    if (!roomForALine() && rt::clock().MonotonicMs() - currentSince_ < SettledMs)
        return;
    QByteArray line = lineFor(*current_);
    // A state that flipped three times since the last line gets " (3 changes since the last
    // line)".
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

void HostReachLog::ContactLost(int seconds, const Waiting& waiting)
{
    // Backdated by the silence already measured, so a return 30 s after a loss reported at 60 s
    // reads as 90 s.
    silentSince_ = rt::clock().MonotonicMs() - qint64(seconds) * 1000;
    write(hostNamed() + " has sent nothing for " + QByteArray::number(seconds)
          + " s: contact lost; the link is dropped until the host asks for it again (NWM:INIT); " + waitingFor(waiting));
}

void HostReachLog::ContactRegained(const Waiting& waiting)
{
    const qint64 silent = (rt::clock().MonotonicMs() - silentSince_) / 1000;
    write(hostNamed() + " talks again after " + QByteArray::number(silent)
          + " s of silence: contact regained, the link is made again; " + waitingFor(waiting));
}

void HostReachLog::StartingHost(int seconds, const QString& program)
{
    write(hostNamed() + " has sent nothing for " + QByteArray::number(seconds)
          + " s: this program starts the host program " + rt::PathBytes(program) + " again");
}

QByteArray HostReachLog::hostNamed() const
{
    return current_ ? "the host at " + rt::PathBytes(current_->socket) : QByteArray("the host");
}

void HostReachLog::write(const QByteArray& line)
{
    SayEverywhere("Host link: " + line);
}

bool HostReachLog::roomForALine()
{
    const qint64 now = rt::clock().MonotonicMs();
    // Only lines from the last minute count against LinesPerMinute.
    while (!lineTimes_.isEmpty() && now - lineTimes_.first() >= MinuteMs)
        lineTimes_.removeFirst();
    if (lineTimes_.size() >= LinesPerMinute)
        return false;
    lineTimes_.append(now);
    return true;
}

// settle calls this before updating written_, so written_ is still the last state a line named: a
// problem after a state without one reads as "lost", and one before any such state reads as
// "cannot reach".
QByteArray HostReachLog::lineFor(const Reach& now) const
{
    const QByteArray socket = "the host at " + rt::PathBytes(now.socket);
    if (!now.item.isEmpty())
        return "linked to the item " + now.item + " of " + socket;
    if (now.problem.isEmpty())
        return "contact with " + socket + " is back";
    const QByteArray why =
        " (" + now.problem + (refusedByPermissions(now.problem) ? ownerAdvice(now.socket) : QByteArray()) + ")";
    if (written_ && written_->problem.isEmpty())
        return "contact with " + socket + " lost" + why;
    return "cannot reach " + socket + why;
}
