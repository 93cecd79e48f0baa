#pragma once
// A network manager started before the host has ever run (a new site whose
// units were enabled at once) finds no channel in \Temp\Current.Nwm. It
// does not stay unlinked for good: while it has no channel it reads the
// file again every few seconds, and once the host has assigned one the
// program announces itself under that channel and links (Maivel names its
// item and links when the host asks with INIT).
//
// The host reads the program's identity there as the program links, so
// the link waits until the announcement is in place on disk (its files are
// replaced in the background: the loop never waits for that). A disk that
// cannot put it in place soon (a sync that hangs or fails, said in the
// error file) costs the host the identity, not the link: the link waits for
// it MostIdentityWaitMs at most.
#include "platform/durability/Stake.h"

#include <QObject>
#include <QTimer>
#include <functional>

class HostChannelWait : public QObject {
public:
    static constexpr int LookIntervalMs = 3000;
    // As long as a sync may take before it is said slow.
    static constexpr int MostIdentityWaitMs = 5000;

    explicit HostChannelWait(QObject* parent = nullptr);

    // After GetDDEChannel: nothing when the program has a channel. Else
    // one line says that it waits, the file is read again every
    // LookIntervalMs, and the first channel found is taken, said in one
    // line; `announce` runs once, and `link` once what it wrote is in place
    // (or MostIdentityWaitMs later at most).
    void Start(std::function<void()> announce, std::function<void()> link);
    // Waiting for a channel, or for the announcement to be in place.
    bool Waiting() const { return timer_.isActive() || link_; }

private:
    void look();
    void linkOnceInPlace();
    void linkNow();

    QTimer timer_;
    std::function<void()> announce_;
    std::function<void()> link_;
    rt::Stake announced_;  // what the announcement wrote
    QTimer mostWait_;
};
