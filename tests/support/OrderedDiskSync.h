#pragma once
// A disk that records the order of what reaches it: put in the place of the
// durability point's own calls for the life of the object. Each sync runs
// the test's probe first (has an acknowledgement already left?), so a test
// sees what a peer had been sent before the records were made safe. A sync
// can be made to fail with an error number, every one or some by what they
// sync.
#include "platform/runtime/DurabilityPoint.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <functional>
#include <sys/ioctl.h>
#include <unistd.h>

class OrderedDiskSync : public rt::DiskSync {
public:
    OrderedDiskSync() { rt::Durability().SetDiskSync(this); }
    ~OrderedDiskSync() override { rt::Durability().SetDiskSync(nullptr); }
    OrderedDiskSync(const OrderedDiskSync&) = delete;
    OrderedDiskSync& operator=(const OrderedDiskSync&) = delete;

    int SyncData(int fd) override { return record("data", "data " + pathOf(fd)); }
    int SyncFolder(const QByteArray& folder) override { return record("folder " + folder, "folder " + folder); }

    // What was synced, in order ("data", "folder <path>").
    QList<QByteArray> syncs;
    // Whether something had left before each sync, by the probe.
    QList<bool> leftBefore;
    std::function<bool()> probe;
    // A probe: whether anything has reached the peer's socket, read or not.
    static bool Reached(QAbstractSocket& peer)
    {
        int waiting = 0;
        return peer.bytesAvailable() > 0 || (::ioctl(int(peer.socketDescriptor()), FIONREAD, &waiting) == 0 && waiting > 0);
    }
    int failWith = 0; // errno every sync fails with; 0: none
    // When set, the errno of each sync instead, by what it syncs: "data
    // <path of the file>" or "folder <path>".
    std::function<int(const QByteArray& target)> failing;
    // What each sync was of, in order, named as `failing` takes it.
    QList<QByteArray> targets;

private:
    int record(const QByteArray& what, const QByteArray& target)
    {
        syncs << what;
        targets << target;
        leftBefore << (probe && probe());
        return failing ? failing(target) : failWith;
    }
    static QByteArray pathOf(int fd)
    {
        char path[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), path, sizeof path);
        return length < 0 ? QByteArray() : QByteArray(path, int(length));
    }
};
