#pragma once
// Lines read from a file descriptor (standard input) on the event loop, as
// they arrive, without blocking and without a thread.
#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace zek1host {

class InputLines : public QObject {
    Q_OBJECT
public:
    // Reads nothing (and says Finished at once) when fd is not open.
    explicit InputLines(int fd, QObject* parent = nullptr);

signals:
    // One line without its line end.
    void Line(const QByteArray& line);
    // End of input; a last line without a line end came before it.
    void Finished();

private:
    void readAvailable();
    void finish();

    int fd_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray buffer_;
};

} // namespace zek1host
