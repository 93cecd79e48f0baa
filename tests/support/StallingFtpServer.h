#pragma once
// A scripted FTP server in the test's own process that holds its clients
// up without ever falling silent for long, as a broken or hostile PC may:
// - EndlessGreeting: a line of a greeting that never ends, every interval;
// - FloodedGreeting: thousands of greeting lines at once, none the last;
// - TrickleData: answers a log-in and an upload at once, then takes the
//   file's bytes 16 KiB per interval through a small receive window.
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class StallingFtpServer : public QObject {
public:
    enum class Script { EndlessGreeting, FloodedGreeting, TrickleData };

    StallingFtpServer(Script script, int intervalMs, const QHostAddress& address = QHostAddress::LocalHost,
                      quint16 port = 0);
    quint16 Port() const { return control_.serverPort(); }
    // Bytes of files taken so far.
    qint64 BytesTaken() const { return taken_; }

private:
    void onConnection();
    void onCommand(QTcpSocket* client, const QByteArray& line);
    void onTick();

    Script script_;
    QTcpServer control_, data_;
    QTimer tick_;
    QList<QPointer<QTcpSocket>> clients_, dataSockets_;
    qint64 taken_ = 0;
};
