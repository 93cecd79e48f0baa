#pragma once
// A peer that floods a server: a blocking socket on a thread of its own, so
// that it sends as fast as the system takes the bytes whatever the test's
// event loop is doing. It sends `head`, `block` `blocks` times and `tail`,
// then reads until the answer holds `awaited` (60 s at most for any one
// send or read).
#include <QByteArray>
#include <atomic>
#include <thread>

class FloodingSender {
public:
    FloodingSender(const QByteArray& fromAddress, quint16 port, const QByteArray& head, const QByteArray& block,
                   int blocks, const QByteArray& tail, const QByteArray& awaited);
    ~FloodingSender();
    FloodingSender(const FloodingSender&) = delete;
    FloodingSender& operator=(const FloodingSender&) = delete;

    bool Connected() const { return connected_; }
    // Sending and reading have ended; Answered: with the awaited text.
    bool Ended() const { return ended_; }
    bool Answered() const { return answered_; }

private:
    bool sendAll(const QByteArray& bytes);
    void run(const QByteArray& head, const QByteArray& block, int blocks, const QByteArray& tail,
             const QByteArray& awaited);

    int fd_;
    bool connected_ = false;
    std::atomic<bool> answered_ = false;
    std::atomic<bool> ended_ = false;
    std::thread thread_;
};
