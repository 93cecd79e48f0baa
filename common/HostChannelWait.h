#pragma once
// A network manager started before the host has ever run (a new site whose
// units were enabled at once) finds no channel in \Temp\Current.Nwm. It
// does not stay unlinked for good: while it has no channel it reads the
// file again every few seconds, and once the host has assigned one the
// program announces itself under that channel and links (Maivel names its
// item and links when the host asks with INIT).
#include <QObject>
#include <QTimer>
#include <functional>

class HostChannelWait : public QObject {
public:
    static constexpr int LookIntervalMs = 3000;

    explicit HostChannelWait(QObject* parent = nullptr);

    // After GetDDEChannel: nothing when the program has a channel. Else
    // one line says that it waits, the file is read again every
    // LookIntervalMs, and the first channel found is taken, said in one
    // line, and `found` runs once.
    void Start(std::function<void()> found);
    bool Waiting() const { return timer_.isActive(); }

private:
    void look();

    QTimer timer_;
    std::function<void()> found_;
};
