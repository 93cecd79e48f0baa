/*
 * Turns durability events into operator lines, each handed to the report callback when one is set.
 * Failed and GaveUp say their line once an episode, through std::exchange on failing_ and
 * givingUp_, while every call still moves failedAfter_ to the latest turn. Synced ends both
 * episodes at once with one line. The line for a file that cannot be read back is said once a
 * program, through a static flag shared by every instance. Slow and Returned are paired by the
 * sync's name kept in slow_.
 */
#include "platform/durability/DurabilitySentences.h"

#include "platform/runtime/DiskFailureReason.h"

#include <cerrno>

namespace rt {

namespace {
// Three significant digits: 1500 ms is "1.5 s", 12345 ms is "12.3 s".
QByteArray seconds(qint64 ms) { return QByteArray::number(double(ms) / 1000.0, 'g', 3) + " s"; }

// Whether the program said it has a file it cannot read back: one line
// for the whole program, on the loop.
bool& saidNoDirectReads()
{
    static bool said = false;
    return said;
}
} // namespace

DurabilityWords DurabilityWords::Records()
{
    return {"Records",
            "what they hold is not acknowledged unless the host reads it as written, else the peers whose records "
            "they are send them again; a line says when records are safe again",
            "Records are safe on disk again: what was written has been synced, and its acknowledgements leave again"};
}

void DurabilitySentences::Failed(const QByteArray& what, const QByteArray& reason, quint64 sent)
{
    failedAfter_ = sent;
    // Only the first failure of an episode speaks; later ones still move failedAfter_ above, so
    // the end waits for a turn handed over after the latest failure.
    if (std::exchange(failing_, true))
        return;
    say(words_.subject + " cannot be made safe on disk: " + what + " failed (" + reason + "); " + words_.meaning);
}

void DurabilitySentences::WriteFailed(const QByteArray& what, const QByteArray& reason, quint64 sent)
{
    // Set before Failed, so Synced cannot end the episode until Wrote clears it.
    writeFailed_ = true;
    Failed(what, reason, sent);
}

void DurabilitySentences::GaveUp(const QByteArray& path, int most, bool failed, int withinMs, quint64 sent)
{
    failedAfter_ = sent;
    if (std::exchange(givingUp_, true))
        return;
    const QByteArray waiting = failed
        ? QByteArray(" files whose sync failed wait for the host to read them, so the oldest, ")
        : " files wait for syncs that have not returned within " + seconds(withinMs) + ", so the oldest, ";
    say("Records cannot be made safe on disk: more than " + QByteArray::number(most) + waiting + path
        + ", is given up as lost, as is every file past that bound until records are safe again: the replies that "
          "wait for what they hold are dropped, so that the peers that sent it send it again; a line says when "
          "records are safe again");
}

void DurabilitySentences::Synced(quint64 seq, bool notYet)
{
    // Example: a failure with sent 7; Synced(7, false) says nothing, Synced(8, true) says nothing,
    // and Synced(8, false) clears both flags and says the end.
    if (!(failing_ || givingUp_) || writeFailed_ || seq <= failedAfter_ || notYet)
        return;
    failing_ = false;
    givingUp_ = false;
    say(words_.again);
}

void DurabilitySentences::NoDirectReads(const QByteArray& path, int error)
{
    if (const QByteArray line = NoDirectReadsLine(path, error); !line.isEmpty())
        say(line);
}

QByteArray DurabilitySentences::NoDirectReadsLine(const QByteArray& path, int error)
{
    // The first call anywhere in the program flips the shared flag and gets the line; later calls,
    // from any instance, get an empty one.
    if (std::exchange(saidNoDirectReads(), true))
        return {};
    const QByteArray why = error == ENOENT ? QByteArray("there is no /proc to open it by")
                                           : "its file system takes no direct reads (" + DiskFailureReason(error, path) + ")";
    return "Syncs are taken at their word, not read back from the disk: " + path
        + " cannot be read past the system's memory, for " + why + "; said once for every file";
}

void DurabilitySentences::ForgetNoDirectReads() { saidNoDirectReads() = false; }

void DurabilitySentences::Slow(const QByteArray& what, qint64 ms, const QByteArray& since)
{
    // Only the latest slow sync is kept: a second Slow replaces it, and the first one's return is
    // then not said.
    slow_ = what;
    say("A sync has not returned after " + seconds(ms) + ": " + what + ", waiting since " + since
        + "; the acknowledgements that wait for it are held, everything else goes on; a line says when it returns");
}

void DurabilitySentences::Returned(const QByteArray& what, qint64 ms)
{
    if (slow_ != what)
        return;
    slow_.clear();
    say("A sync that had not returned has returned after " + seconds(ms) + ": " + what);
}

void DurabilitySentences::say(const QByteArray& text)
{
    // With no report set the line is dropped, though the flags above have already changed.
    if (report_)
        report_(text);
}

} // namespace rt
