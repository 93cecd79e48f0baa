#pragma once
// The events of a socket component, delivered from the event loop in the
// order they happened and never from inside a call that the program made
// on the component (Connect, Close, ... return before any handler runs).
// Handlers may pump the loop; later events then run nested, still in order.
#include <QObject>
#include <deque>
#include <functional>

class DeferredEvents {
public:
    explicit DeferredEvents(QObject* owner) : owner_(owner) {}
    DeferredEvents(const DeferredEvents&) = delete;
    DeferredEvents& operator=(const DeferredEvents&) = delete;

    void Post(std::function<void()> event);
    void Clear() { queue_.clear(); }
    bool Empty() const { return queue_.empty(); }

private:
    void deliver();

    QObject* owner_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};
