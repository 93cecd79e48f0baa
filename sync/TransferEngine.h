#pragma once
// The FTP transfer engine: every 90 ms, when the client is idle, the queue
// holds work and the gap since the last attempt has passed, it takes the
// least-tried entry, logs in to that PC's server, uploads the file under its
// bare name and, once the server has confirmed it, the marker "Data.ctx";
// then it logs out. An entry that keeps failing moves to a slower tier that
// is searched once per change of the minute.
//
// One PC must not hold up the others: besides the client's deadline for
// each step, a transfer as a whole (log-in, file, marker, log-out) ends
// after DeadlineTimeouts client time-outs plus the time the file takes at
// MinimumBytesPerSecond. The entry then stays queued with its raised tries,
// so the entries tried less go first.
#include "platform/ftp/FtpClient.h"
#include "sync/SyncSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QTimer>

class OrlaineLog;
class TransferQueue;

inline constexpr char MarkerFile[] = "\\Sync\\Out\\Data.ctx";
inline constexpr char MarkerName[] = "Data.ctx";

// The text after the last "\" (or "/") of the path, or the whole path.
QByteArray FileNameFromPath(const QByteArray& path);

class TransferEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int TxInterval = 90; // ms between ticks
    static constexpr int FirstTierLastTries = 10;
    static constexpr int RetryTierLastTries = 100;
    static constexpr int SpreadAbove = 80;
    static constexpr int DeadlineTimeouts = 4;

    TransferEngine(TransferQueue& queue, OrlaineLog& log, QObject* parent = nullptr);

    // Time-out, trace and gap from the options; log-in and port of the site.
    void ApplyOptions(const SyncOptions& options);
    // Connections leave from `localAddress` when it is not null.
    void SetSite(const SiteCredentials& credentials, quint16 port, const QHostAddress& localAddress = {});

    // Ticks start; Stop disables them for good and drops any connection.
    void Start() { tmrTX_.start(); }
    void Stop();
    QTimer& tmrTX() { return tmrTX_; }
    FtpClient& ftpSync() { return ftpSync_; }
    void tmrTX_Timer();

    qint32 CompletedTransfers() const { return completed_; }
    qint32 FailedTransfers() const { return failed_; }
    QDateTime LastTransferTime;
    int LastRetryMinute = 0;
    int ClientErrorNumber = 0;
    // The slowest a file may go before its transfer is given up.
    qint64 MinimumBytesPerSecond = 16 * 1024;
    // Milliseconds a transfer of a file of that size may take.
    int TransferDeadline(qint64 fileSize) const;

signals:
    // A tick that got past its gates has ended.
    void statusChanged();

private:
    enum class Phase { Idle, LoggingIn, SendingFile, SendingMarker, LoggingOut };

    int chooseEntry();
    // Finds the chosen entry's local file; false when it is refused, and
    // then the entry is dropped.
    bool confineChosen();
    void onDeadline();
    void spreadRetries();
    void onClientFinished(bool ok);
    void afterLogin();
    void afterFile(bool ok);
    void logout();
    void endTick();
    void onClientError(int number, const QByteArray& text);
    void onClientState();

    TransferQueue& queue_;
    OrlaineLog& log_;
    QTimer tmrTX_;
    QTimer deadline_;
    FtpClient ftpSync_;
    SiteCredentials credentials_;
    int transferGap_ = 10;
    Phase phase_ = Phase::Idle;
    bool stopped_ = false;
    QByteArray key_, destination_, file_;
    QString local_;
    qint32 completed_ = 0;
    qint32 failed_ = 0;
};
