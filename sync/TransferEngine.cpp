#include "sync/TransferEngine.h"

#include "common/ErrorHandling.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/sockets/SocketErrors.h"
#include "sync/ConfinedFiles.h"
#include "sync/ControlFiles.h"
#include "sync/KeptQueue.h"
#include "sync/OrlaineLog.h"
#include "sync/claFtpTransfer.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {
constexpr char FormName[] = "frmOrlaine";

// Whole seconds from one time to the other, as second boundaries crossed.
qint64 wholeSecondsBetween(const QDateTime& from, const QDateTime& to)
{
    return std::llabs(to.toSecsSinceEpoch() - from.toSecsSinceEpoch());
}
} // namespace

QByteArray FileNameFromPath(const QByteArray& path)
{
    // Paths here may be the host's ("C:\ZEK1\Data\x") or this machine's.
    const qsizetype cut = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    return path.mid(cut + 1);
}

TransferEngine::TransferEngine(TransferQueue& queue, OrlaineLog& log, QObject* parent)
    : QObject(parent), queue_(queue), log_(log)
{
    LastTransferTime = rt::clock().Now();
    tmrTX_.setInterval(TxInterval);
    connect(&tmrTX_, &QTimer::timeout, this, &TransferEngine::tmrTX_Timer);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &TransferEngine::onDeadline);
    connect(&ftpSync_, &FtpClient::Finished, this, &TransferEngine::onClientFinished);
    connect(&ftpSync_, &FtpClient::ErrorEvent, this, &TransferEngine::onClientError);
    connect(&ftpSync_, &FtpClient::StateEvent, this, &TransferEngine::onClientState);
}

void TransferEngine::ApplyOptions(const SyncOptions& options)
{
    transferGap_ = options.TransferGap;
    ftpSync_.Timeout = options.FtpTimeoutMs();
    ftpSync_.SetTrace(options.FTPTraceLogging ? rt::ResolvePath(FtpTraceFile) : QString());
}

void TransferEngine::SetSite(const SiteCredentials& credentials, quint16 port, const QHostAddress& localAddress)
{
    credentials_ = credentials;
    ftpSync_.Port = port;
    ftpSync_.LocalAddress = localAddress;
}

void TransferEngine::tmrTX_Timer()
{
    if (phase_ != Phase::Idle || ftpSync_.GetState() != FtpClient::NotConnected)
        return;
    if (queue_.Count() == 0)
        return;
    if (wholeSecondsBetween(LastTransferTime, rt::clock().Now()) < transferGap_)
        return;
    tmrTX_.stop();
    const ReportingGuard step("tmrTX_Timer", Container::Form, FormName);
    int chosen = -1;
    step([&] { chosen = chooseEntry(); });
    if (chosen < 0) {
        endTick();
        return;
    }
    step([&] { spreadRetries(); });
    claFtpTransfer& entry = queue_.Item(chosen);
    key_ = queue_.Key(chosen);
    destination_ = entry.DestinationIp;
    file_ = entry.TransferFilename;
    if (!confineChosen()) {
        endTick();
        return;
    }
    step([&] { entry.Tries = rt::CInt(entry.Tries + 1.0); });
    phase_ = Phase::LoggingIn;
    deadline_.start(TransferDeadline(QFileInfo(local_).size()));
    ftpSync_.Login(destination_, credentials_.FtpUser, credentials_.FtpPassword);
}

int TransferEngine::TransferDeadline(qint64 fileSize) const
{
    const qint64 ms = qint64(DeadlineTimeouts) * ftpSync_.Timeout + fileSize * 1000 / MinimumBytesPerSecond;
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

bool TransferEngine::confineChosen()
{
    // Checked again now, not only when queued: the file may have been
    // replaced by a link meanwhile. A missing file fails its upload and
    // stays queued, as a file that can't be read does.
    const QString mapped = rt::MapHostPath(file_);
    if (!mapped.isEmpty() && !IsRefused(mapped)) {
        local_ = mapped;
        return true;
    }
    ReportingGuard::WithText("tmrTX_Timer: " + file_ + " for " + destination_ + " is not sent; dropped from the queue")(
        [&] {
            if (mapped.isEmpty())
                rt::Raise(rt::ErrBadFileName, file_ + " lies outside the program folder: refused");
            ConfinedFile(mapped);
        });
    queue_.Remove(key_);
    KeepQueue(queue_);
    return false;
}

void TransferEngine::onDeadline()
{
    // Each step of the client has its own deadline; this ends a server
    // that keeps every step just alive, or takes a file at a trickle.
    ftpSync_.Close();
    ClientErrorNumber = sockets::ErrTimedOut;
    log_.LogEvent(destination_,
                  "FtpSync Error : no complete transfer within " + QByteArray::number(deadline_.interval() / 1000.0)
                      + " s; tried again later",
                  true);
    if (phase_ == Phase::SendingFile)
        ++failed_;
    LastTransferTime = rt::clock().Now();
    endTick();
}

int TransferEngine::chooseEntry()
{
    auto firstWithTries = [this](int from, int to) {
        for (int t = from; t <= to; ++t) {
            for (int i = 0; i < queue_.Count(); ++i) {
                if (queue_.Item(i).Tries == t)
                    return i;
            }
        }
        return -1;
    };
    const int found = firstWithTries(0, FirstTierLastTries);
    if (found >= 0)
        return found;
    const int minute = rt::clock().Now().time().minute();
    if (minute == LastRetryMinute)
        return -1;
    LastRetryMinute = minute;
    return firstWithTries(FirstTierLastTries, RetryTierLastTries);
}

void TransferEngine::spreadRetries()
{
    for (int i = 0; i < queue_.Count(); ++i) {
        claFtpTransfer& t = queue_.Item(i);
        if (t.Tries > SpreadAbove)
            t.Tries = qint16(rt::RoundHalfEven(30 * rt::clock().Rnd() + 50));
    }
}

void TransferEngine::onClientFinished(bool ok)
{
    switch (phase_) {
    case Phase::LoggingIn: afterLogin(); break;
    case Phase::SendingFile: afterFile(ok); break;
    case Phase::SendingMarker:
        // The marker's own outcome changes nothing: the file is there.
        LastTransferTime = rt::clock().Now();
        logout();
        break;
    case Phase::LoggingOut: endTick(); break;
    case Phase::Idle: break; // a test-tab operation
    }
}

void TransferEngine::afterLogin()
{
    if (ftpSync_.GetState() != FtpClient::LoggedIn) {
        // A refused or failed log-in waits out the gap like an upload does,
        // so an unreachable PC is not called again at once, over and over.
        LastTransferTime = rt::clock().Now();
        logout();
        return;
    }
    ClientErrorNumber = 0;
    phase_ = Phase::SendingFile;
    ftpSync_.Upload(FileNameFromPath(file_), local_);
}

void TransferEngine::afterFile(bool ok)
{
    LastTransferTime = rt::clock().Now();
    // Only the server's confirmation that the file arrived counts.
    if (!ok || ClientErrorNumber != 0) {
        ++failed_;
        logout();
        return;
    }
    queue_.Remove(key_);
    KeepQueue(queue_);
    // Said once the queue no longer holds it on disk: a crash before then
    // sends it again at the next start, and the line would say otherwise.
    KeptQueue::Of(queue_).WhenKept(
        [self = QPointer<TransferEngine>(this), destination = destination_, name = FileNameFromPath(file_).toUpper()] {
            if (self)
                self->log_.LogEvent(destination, name + " transferred", true);
        });
    ++completed_;
    const bool written = ReportingGuard("tmrTX_Timer", Container::Form, FormName)(
        [] { WriteConfinedFile(rt::ResolvePath(MarkerFile), "ZEK\r\n"); });
    if (!written) {
        logout();
        return;
    }
    phase_ = Phase::SendingMarker;
    ftpSync_.Upload(MarkerName, rt::ResolvePath(MarkerFile));
}

void TransferEngine::logout()
{
    phase_ = Phase::LoggingOut;
    ftpSync_.Logout();
}

void TransferEngine::endTick()
{
    deadline_.stop();
    phase_ = Phase::Idle;
    emit statusChanged();
    if (!stopped_)
        tmrTX_.start();
}

void TransferEngine::Stop()
{
    stopped_ = true;
    tmrTX_.stop();
    deadline_.stop();
    ftpSync_.Close();
    phase_ = Phase::Idle;
}

void TransferEngine::onClientError(int number, const QByteArray& text)
{
    ClientErrorNumber = number;
    log_.LogEvent(ftpSync_.RemoteAddress(), "FtpSync Error : " + text, true);
}

void TransferEngine::onClientState()
{
    const int state = ftpSync_.GetState();
    if (state == FtpClient::NotConnected)
        log_.LogEvent(ftpSync_.RemoteAddress(), "Disconnected", false);
    else if (state == FtpClient::LoggedIn)
        log_.LogEvent(ftpSync_.RemoteAddress(), "Connected or connecting", false);
}
