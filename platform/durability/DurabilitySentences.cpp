#include "platform/durability/DurabilitySentences.h"

namespace rt {

namespace {
QByteArray seconds(qint64 ms) { return QByteArray::number(double(ms) / 1000.0, 'g', 3) + " s"; }
} // namespace

void DurabilitySentences::Failed(const QByteArray& what, const QByteArray& reason, quint64 sent)
{
    failedAfter_ = sent;
    if (std::exchange(failing_, true))
        return;
    say("Records cannot be made safe on disk: " + what + " failed (" + reason
        + "); what they hold is not acknowledged, so its senders send it again; a line says when records "
          "are safe again");
}

void DurabilitySentences::WriteFailed(const QByteArray& what, const QByteArray& reason, quint64 sent)
{
    writeFailed_ = true;
    Failed(what, reason, sent);
}

void DurabilitySentences::GaveUp(const QByteArray& path, int most, quint64 sent)
{
    failedAfter_ = sent;
    if (std::exchange(givingUp_, true))
        return;
    say("Records cannot be made safe on disk: more than " + QByteArray::number(most)
        + " files wait for syncs that have not returned, so the oldest, " + path
        + ", is given up as if its sync had failed, as is every file past that bound until records are safe again: "
          "what they hold is not acknowledged, so its senders send it again; a line says when records are safe again");
}

void DurabilitySentences::Synced(quint64 seq, bool earlierOut)
{
    if (!(failing_ || givingUp_) || writeFailed_ || seq <= failedAfter_ || earlierOut)
        return;
    failing_ = false;
    givingUp_ = false;
    say("Records are safe on disk again: what was written has been synced, and its acknowledgements leave again");
}

void DurabilitySentences::Slow(const QByteArray& what, qint64 ms, const QByteArray& since)
{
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
    if (report_)
        report_(text);
}

} // namespace rt
