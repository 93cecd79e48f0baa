/*
 * Starts a thread with a context object living on it. Through blocking queued calls on that object
 * it creates and destroys the BenchHost there, so the host's objects belong to that thread.
 */
#include "HostThread.h"

HostThread::HostThread(const QElapsedTimer& clock, int idlePollMs, QByteArray startedLine, RecordClassifier classify)
    : context_(std::make_unique<QObject>())
{
    context_->moveToThread(&thread_);
    thread_.start();
    // The call blocks until the host is made, so the lambda's by-reference captures of the
    // constructor's arguments stay valid.
    QMetaObject::invokeMethod(
        context_.get(),
        [&] { host_ = std::make_unique<BenchHost>(clock, idlePollMs, std::move(startedLine), std::move(classify)); },
        Qt::BlockingQueuedConnection);
}

HostThread::~HostThread()
{
    // Close and reset run on the host's thread before the thread is asked to quit.
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            host_->Close();
            host_.reset();
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    context_.reset(); // its thread has ended: safe here
}
