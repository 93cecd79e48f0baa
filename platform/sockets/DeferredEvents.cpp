#include "platform/sockets/DeferredEvents.h"

#include <QPointer>

void DeferredEvents::Post(std::function<void()> event)
{
    queue_.push_back(std::move(event));
    if (scheduled_)
        return;
    scheduled_ = true;
    // Tied to the owner: a component destroyed meanwhile raises nothing.
    QMetaObject::invokeMethod(owner_, [this] { deliver(); }, Qt::QueuedConnection);
}

void DeferredEvents::deliver()
{
    scheduled_ = false;
    const QPointer<QObject> alive(owner_);
    while (!queue_.empty()) {
        auto event = std::move(queue_.front());
        queue_.pop_front();
        event();
        if (!alive)
            return; // a handler destroyed the component and this queue with it
    }
}
