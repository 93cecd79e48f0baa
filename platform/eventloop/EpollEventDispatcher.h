#pragma once
// The main thread's event dispatcher over epoll. Qt's own loops (glib, or
// poll) hand every descriptor to the kernel on every round; a network
// manager with hundreds of connections runs a round after every frame, so
// the cost of a round must not grow with the number of connections. epoll
// keeps the interest set in the kernel: a round costs the descriptors that
// are ready, not those that are open.
//
// Timers follow Qt's own timer list (the same precision and coarse-timer
// rules as Qt's loop); posted events and wake-ups from other threads go
// through an eventfd.
#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QHash>

#include <deque>
#include <memory>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
class QTimerInfoList;
QT_END_NAMESPACE

class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    // False when ZEK1_EVENT_LOOP=glib asks for Qt's own loop, to compare.
    static bool Chosen();

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

protected:
    // Runs what else the loop serves after each round (the window
    // system's events in a window program), whose source wakes the loop
    // through wakeUp(). True when it ran something.
    virtual bool processMoreEvents(QEventLoop::ProcessEventsFlags flags);

private:
    // The enabled notifiers of one descriptor, by QSocketNotifier::Type.
    struct Watch {
        QSocketNotifier* notifiers[3] {};
        unsigned pending = 0;    // types marked ready and not yet activated
        unsigned registered = 0; // epoll events the kernel holds for it
        bool alwaysReady = false; // a descriptor epoll refuses (a plain file)
    };

    void syncInterest();
    void syncInterest(int fd, Watch& watch);
    // Waits for ready descriptors or a wake-up, at most `timeout` (none:
    // no bound). Returns the wake-ups taken.
    int waitForEvents(bool includeNotifiers, const timespec* timeout);
    void markReady(int fd, unsigned events);
    int activateSocketNotifiers();
    bool drainWakeUp();

    int epoll_ = -1;
    int wakeFd_ = -1;
    QAtomicInt wakeUps_;
    QAtomicInt interrupted_;
    bool wokenSinceDelivery_ = false;
    QHash<int, Watch> watches_;
    QList<int> dirty_;         // descriptors whose interest changed since the kernel last heard
    QList<int> alwaysReady_;   // watched descriptors epoll refused
    std::deque<std::pair<int, int>> pending_; // (descriptor, type) to activate, in order
    std::unique_ptr<QTimerInfoList> timers_; // Qt's own, from its private headers
};
