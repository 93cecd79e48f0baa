#pragma once
// The script that drives the simulator, one command a line (docs/zek1host.md):
// send, mtx, init, silent, wait, quit. Lines run in order as they arrive;
// "wait" and "silent" hold the lines behind them until their time is up,
// on a timer, so the event loop (and the polling) goes on meanwhile.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

namespace zek1host {

class HostSimulator;

class HostScript : public QObject {
    Q_OBJECT
public:
    explicit HostScript(HostSimulator& host, QObject* parent = nullptr);

    // Queues one line and runs what may run now.
    void AddLine(const QByteArray& line);

signals:
    // "quit" ran; no further line runs.
    void Quit();

private:
    void runPending();
    void runLine(int number, const QByteArray& line);
    void pause(int number, const QByteArray& verb, const QByteArray& argument, bool silent);
    void resume();
    bool channelArgument(int number, const QByteArray& verb, const QByteArray& word, int& channel);
    void error(int number, const QByteArray& text);

    HostSimulator& host_;
    QList<std::pair<int, QByteArray>> pending_;
    int lineCount_ = 0;
    QTimer resume_;
    bool silent_ = false;
    bool quit_ = false;
};

} // namespace zek1host
