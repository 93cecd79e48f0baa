/*
 * Reads whatever bytes the descriptor has each time it becomes readable, and emits every complete
 * line; at end of input or a read error, emits the unterminated remainder as a last line, then
 * Finished.
 */
#include "InputLines.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zek1host {

InputLines::InputLines(int fd, QObject* parent) : QObject(parent), fd_(fd)
{
    // Finished is queued rather than emitted here, so receivers connected after construction still
    // get it.
    if (::fcntl(fd, F_GETFD) == -1) {
        QTimer::singleShot(0, this, &InputLines::Finished);
        return;
    }
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &InputLines::readAvailable);
}

void InputLines::readAvailable()
{
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // No data right now: wait for the next activation instead of ending input.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        finish();
        return;
    }
    buffer_.append(chunk, n);
    // One chunk can hold several lines; bytes after the last '\n' wait in buffer_.
    for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        emit Line(line);
    }
}

void InputLines::finish()
{
    // At end of file the descriptor stays readable, so the notifier must stop firing.
    notifier_->setEnabled(false);
    if (!buffer_.isEmpty())
        emit Line(std::exchange(buffer_, {}));
    emit Finished();
}

} // namespace zek1host
