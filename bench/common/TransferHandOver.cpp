/*
 * Writes records into numbered files in Temp and hands them to the host over the label link.
 * Append opens a file when none is open, and Sync flushes the open file, any file closed since the
 * last sync, and the folder when it gained a file. A host poll closes the file holding records and
 * offers its path until the host's matching acknowledgement deletes it.
 */
#include "TransferHandOver.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr char HostTopic[] = "ZEK1 Alarm Manager|frmDDE";
constexpr char HostItem[] = "labDDETXZEK1(0)";
} // namespace

TransferHandOver::TransferHandOver(QByteArray extension) : extension_(std::move(extension))
{
    receive_.LinkTopic = HostTopic;
    receive_.LinkItem = HostItem;
    receive_.SetTransmitLabel(&transmit_);
    QObject::connect(&receive_, &Label::Change, &receive_, [this] { onHostText(); });
}

TransferHandOver::~TransferHandOver() { closeCurrent(); }

bool TransferHandOver::Open()
{
    // temp_ must be set before Append names a file in it.
    temp_ = rt::PathBytes(rt::ResolvePath("\\Temp")) + '/';
    try {
        receive_.SetLinkMode(1);
    } catch (const rt::RuntimeError&) {
        return false;
    }
    // Open fails if setting the link mode throws or the mode does not read back as set.
    return receive_.LinkMode() == 1;
}

bool TransferHandOver::Append(const QByteArray& line)
{
    if (fd_ < 0) {
        current_ = temp_ + QByteArray::number(++counter_) + '.' + extension_;
        fd_ = ::open(current_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return false;
        newName_ = true;
    }
    if (::write(fd_, line.constData(), size_t(line.size())) != line.size())
        return false;
    holdsRecords_ = unsynced_ = true;
    return true;
}

bool TransferHandOver::Sync()
{
    // The exchange both reports and clears a failed sync from closeCurrent, so that failure fails
    // exactly one Sync.
    if (std::exchange(closeFailed_, false) || (fd_ >= 0 && !syncCurrent()))
        return false;
    if (newName_ && rt::DiskSync().SyncFolder(temp_) != 0)
        return false;
    newName_ = false;
    return true;
}

void TransferHandOver::onHostText()
{
    const QByteArray text = receive_.Caption();
    if (text.startsWith('?'))
        poll(text);
    else if (text.startsWith("MAK:"))
        acknowledged(text.mid(4));
}

void TransferHandOver::poll(const QByteArray& text)
{
    // Offering closes the file, so the offered file takes no more records and the next Append
    // starts a new one.
    if (offered_.isEmpty() && holdsRecords_) {
        offered_ = "NTX:" + current_;
        closeCurrent();
    }
    if (offered_.isEmpty())
        answer('+' + text);
    else // each answer must change the text the host reads: entry, blank, entry
        answer(transmit_.Caption() == offered_ ? QByteArray() : offered_);
}

void TransferHandOver::acknowledged(const QByteArray& entry)
{
    if (offered_.isEmpty() || entry != offered_)
        return;
    ::unlink(offered_.constData() + 4);
    offered_.clear();
}

void TransferHandOver::answer(const QByteArray& text) { transmit_.SetCaption(text); }

// Synced before it is closed; the replies held for its records wait for
// the next Sync(), which tells them whether this sync failed.
void TransferHandOver::closeCurrent()
{
    if (fd_ >= 0) {
        // A failed sync is kept for the next Sync rather than lost with the descriptor.
        closeFailed_ |= !syncCurrent();
        ::close(fd_);
    }
    fd_ = -1;
    holdsRecords_ = false;
}

bool TransferHandOver::syncCurrent()
{
    if (unsynced_ && rt::DiskSync().SyncData(fd_) != 0)
        return false;
    unsynced_ = false;
    return true;
}
