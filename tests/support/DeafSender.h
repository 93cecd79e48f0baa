#pragma once
// A peer that sends and never reads: its receive buffer is as small as the
// system allows and nothing is ever taken from it, so what a program sends
// back stays with the program. DeafSender sends `frame` over and over on a
// thread of its own for `durationMs`, connecting again at once whenever the
// program closes its connection.
#include <QByteArray>
#include <atomic>
#include <thread>

// A connected TCP socket from `fromAddress` to 127.0.0.1:port with the
// smallest receive buffer; -1 when it could not be made. The caller closes it.
int ConnectDeaf(const QByteArray& fromAddress, quint16 port);

class DeafSender {
public:
    DeafSender(const QByteArray& fromAddress, quint16 port, const QByteArray& frame, int durationMs);
    ~DeafSender();
    DeafSender(const DeafSender&) = delete;
    DeafSender& operator=(const DeafSender&) = delete;

    bool Ended() const { return ended_; }
    // Connections made, and those of them the program ended.
    int Connections() const { return connections_; }
    int Closed() const { return closed_; }
    qint64 BytesSent() const { return sent_; }

private:
    void run(QByteArray fromAddress, quint16 port, QByteArray frame, int durationMs);

    std::atomic<bool> stop_ = false;
    std::atomic<bool> ended_ = false;
    std::atomic<int> connections_ = 0;
    std::atomic<int> closed_ = 0;
    std::atomic<qint64> sent_ = 0;
    std::thread thread_;
};
