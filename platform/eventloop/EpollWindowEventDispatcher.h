#pragma once
// The epoll dispatcher of a window program: each round also delivers the
// window system's queued events (shown, exposed, closed, input), which a
// platform without a display connection of its own (offscreen) queues
// and wakes the loop for.
#include "platform/eventloop/EpollEventDispatcher.h"

class EpollWindowEventDispatcher : public EpollEventDispatcher {
    Q_OBJECT
public:
    using EpollEventDispatcher::EpollEventDispatcher;

protected:
    bool processMoreEvents(QEventLoop::ProcessEventsFlags flags) override;
};
