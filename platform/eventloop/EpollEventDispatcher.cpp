#include "platform/eventloop/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <QtCore/private/qtimerinfo_unix_p.h>

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// What readiness wakes each kind of notifier; a hang-up or an error wakes
// them all, as poll() does, so the owner sees the failure on its next call.
constexpr unsigned kReadyFor[3] = {
    EPOLLIN | EPOLLHUP | EPOLLERR,  // QSocketNotifier::Read
    EPOLLOUT | EPOLLHUP | EPOLLERR, // QSocketNotifier::Write
    EPOLLPRI | EPOLLHUP | EPOLLERR, // QSocketNotifier::Exception
};
constexpr unsigned kInterest[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr int kEventsPerRound = 256;

// epoll_pwait2 takes a timespec, so a precise timer is not rounded to the
// millisecond; kernels before 5.11 lack it and get the millisecond call.
int waitEpoll(int epoll, epoll_event* events, const timespec* timeout)
{
    static bool havePwait2 = true;
    if (havePwait2) {
        const int n = ::epoll_pwait2(epoll, events, kEventsPerRound, timeout, nullptr);
        if (n >= 0 || errno != ENOSYS)
            return n;
        havePwait2 = false;
    }
    int ms = -1;
    if (timeout) // rounded up, so a timer is never found not yet due
        ms = int(timeout->tv_sec * 1000 + (timeout->tv_nsec + 999999) / 1000000);
    return ::epoll_wait(epoll, events, kEventsPerRound, ms);
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , epoll_(::epoll_create1(EPOLL_CLOEXEC))
    , wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , timers_(std::make_unique<QTimerInfoList>())
{
    if (epoll_ < 0 || wakeFd_ < 0)
        qFatal("EpollEventDispatcher: cannot create the epoll or eventfd descriptor (%s)", strerror(errno));
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = wakeFd_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &event);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    qDeleteAll(*timers_);
    ::close(wakeFd_);
    ::close(epoll_);
}

bool EpollEventDispatcher::Chosen() { return qgetenv("ZEK1_EVENT_LOOP") != "glib"; }

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrupted_.storeRelaxed(0);
    emit awake();
    // Posted events delivered make this round's work, as in Qt's glib loop:
    // a caller waiting for more events gets control back after them. A post
    // wakes the loop, so a wake-up taken since the last delivery means
    // there may be some.
    const bool postedWaiting = wokenSinceDelivery_;
    wokenSinceDelivery_ = false;
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !postedWaiting
        && !(includeNotifiers && !alwaysReady_.isEmpty());
    if (wait)
        emit aboutToBlock();
    if (interrupted_.loadRelaxed())
        return false;

    timespec timeout {0, 0};
    const bool bounded = !wait || (includeTimers && timers_->timerWait(timeout));
    int events = waitForEvents(includeNotifiers, bounded ? &timeout : nullptr) + (postedWaiting ? 1 : 0);
    if (includeNotifiers)
        events += activateSocketNotifiers();
    if (includeTimers)
        events += timers_->activateTimers();
    if (processMoreEvents(flags))
        ++events;
    return events > 0;
}

bool EpollEventDispatcher::processMoreEvents(QEventLoop::ProcessEventsFlags) { return false; }

int EpollEventDispatcher::waitForEvents(bool includeNotifiers, const timespec* timeout)
{
    if (!includeNotifiers) {
        // Only a wake-up (a posted event) may end this wait.
        pollfd wake {wakeFd_, POLLIN, 0};
        const int n = ::ppoll(&wake, 1, timeout, nullptr);
        return n > 0 && drainWakeUp() ? 1 : 0;
    }
    syncInterest();
    epoll_event ready[kEventsPerRound];
    const int n = waitEpoll(epoll_, ready, timeout);
    int events = 0;
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd == wakeFd_)
            events += drainWakeUp() ? 1 : 0;
        else
            markReady(ready[i].data.fd, ready[i].events);
    }
    // A plain file is always ready, as poll() reports it.
    for (int fd : std::as_const(alwaysReady_))
        markReady(fd, EPOLLIN | EPOLLOUT);
    return events;
}

bool EpollEventDispatcher::drainWakeUp()
{
    eventfd_t value;
    const bool woken = ::eventfd_read(wakeFd_, &value) == 0;
    wakeUps_.storeRelease(0);
    wokenSinceDelivery_ |= woken;
    return woken;
}

void EpollEventDispatcher::markReady(int fd, unsigned events)
{
    const auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    for (int type = 0; type < 3; ++type) {
        const unsigned bit = 1u << type;
        if (it->notifiers[type] && (events & kReadyFor[type]) && !(it->pending & bit)) {
            it->pending |= bit;
            pending_.emplace_back(fd, type);
        }
    }
}

int EpollEventDispatcher::activateSocketNotifiers()
{
    // A handler may pump again (the nested call then takes the rest of the
    // queue) or disable, delete or replace any notifier, so each entry is
    // looked up afresh and the queue is never walked by iterator.
    int activated = 0;
    while (!pending_.empty()) {
        const auto [fd, type] = pending_.front();
        pending_.pop_front();
        const auto it = watches_.find(fd);
        if (it == watches_.end() || !(it->pending & (1u << type)))
            continue;
        it->pending &= ~(1u << type);
        QSocketNotifier* notifier = it->notifiers[type];
        if (!notifier)
            continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    return activated;
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = notifier->type();
    Watch& watch = watches_[fd];
    if (watch.notifiers[type] && watch.notifiers[type] != notifier)
        qWarning("EpollEventDispatcher: a second socket notifier of one type for descriptor %d", fd);
    watch.notifiers[type] = notifier;
    // The kernel hears of it before the next wait: a notifier enabled and
    // disabled again within one round (a write flushed at once) costs nothing.
    dirty_.append(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = notifier->type();
    const auto it = watches_.find(fd);
    if (it == watches_.end() || it->notifiers[type] != notifier)
        return;
    it->notifiers[type] = nullptr;
    it->pending &= ~(1u << type);
    if (it->notifiers[0] || it->notifiers[1] || it->notifiers[2]) {
        dirty_.append(fd);
        return;
    }
    // The last notifier goes at once: its descriptor may be closed right
    // after, and its number handed to a new socket that must not inherit
    // this registration.
    if (it->registered)
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    if (it->alwaysReady)
        alwaysReady_.removeOne(fd);
    watches_.erase(it);
}

void EpollEventDispatcher::syncInterest()
{
    for (int fd : std::as_const(dirty_)) {
        const auto it = watches_.find(fd);
        if (it != watches_.end())
            syncInterest(fd, *it);
    }
    dirty_.clear();
}

void EpollEventDispatcher::syncInterest(int fd, Watch& watch)
{
    unsigned wanted = 0;
    for (int type = 0; type < 3; ++type) {
        if (watch.notifiers[type])
            wanted |= kInterest[type];
    }
    if (watch.alwaysReady || wanted == watch.registered)
        return;
    epoll_event event {};
    event.events = wanted;
    event.data.fd = fd;
    int op = watch.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    int result = ::epoll_ctl(epoll_, op, fd, &event);
    if (result != 0 && (errno == EEXIST || errno == ENOENT)) {
        // The kernel's view differs from ours (the descriptor was closed and
        // its number reused behind our back): take the other operation.
        op = op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        result = ::epoll_ctl(epoll_, op, fd, &event);
    }
    if (result == 0) {
        watch.registered = wanted;
    } else if (errno == EPERM) {
        watch.alwaysReady = true;
        alwaysReady_.append(fd);
    } else {
        qWarning("EpollEventDispatcher: cannot watch descriptor %d (%s)", fd, strerror(errno));
    }
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    timers_->registerTimer(timerId, interval, timerType, object);
}

bool EpollEventDispatcher::unregisterTimer(int timerId) { return timers_->unregisterTimer(timerId); }

bool EpollEventDispatcher::unregisterTimers(QObject* object) { return timers_->unregisterTimers(object); }

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const
{
    return timers_->registeredTimers(object);
}

int EpollEventDispatcher::remainingTime(int timerId) { return timers_->timerRemainingTime(timerId); }

void EpollEventDispatcher::wakeUp()
{
    // Many posts between two rounds cost one write.
    if (wakeUps_.testAndSetAcquire(0, 1))
        ::eventfd_write(wakeFd_, 1);
}

void EpollEventDispatcher::interrupt()
{
    interrupted_.storeRelaxed(1);
    wakeUp();
}
