#pragma once
// The benchmark's host on a thread of its own: reading a transfer file of
// thousands of records takes the host a while, and on the senders' thread
// that would hold up their reading of acknowledgements and so add to the
// network manager's measured latency what is the host's own time.
#include "BenchHost.h"

#include <QThread>
#include <memory>

class HostThread {
public:
    HostThread(const QElapsedTimer& clock, int idlePollMs, QByteArray startedLine, RecordClassifier classify);
    // Closes the host and ends its thread.
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Runs f with the host on the host's thread and waits for it.
    template <typename F>
    void Call(F f)
    {
        QMetaObject::invokeMethod(context_.get(), [&] { f(*host_); }, Qt::BlockingQueuedConnection);
    }
    // What BenchHost says may be read from any thread.
    const BenchHost& Host() const { return *host_; }

private:
    QThread thread_;
    std::unique_ptr<QObject> context_; // lives on the thread
    std::unique_ptr<BenchHost> host_;  // made, used and destroyed on the thread
};
