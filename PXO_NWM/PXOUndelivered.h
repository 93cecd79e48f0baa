#pragma once
// Commands that will not reach their nodes, told to the host's log. The
// host was answered "NAK:" (taken) for its command file long before a
// command turns out to be undeliverable (its node not ONLINE, or silent
// until the command expired), so without a line there an evacuate or a
// silence would vanish with no operator knowing. The error file keeps its
// own line for each command as well.
//
// One line per node and reason:
//   "PXO: Command ONS output 5 on for node 3 not delivered: the node is OFFLINE"
// and, for several dropped together (the records of one command file, one
// prune pass), one line with their count and their names:
//   "PXO: 3 commands for node 3 not delivered: the node is OFFLINE (ONS output 5 on, ...)"
// (the shape Brennor's lines share, common/UndeliveredCommands.h)
#include <QByteArray>
#include <QList>

// What the frame body asks, for the operator: "ONS output 5 on",
// "ONS output 5 on 0 2 0 0" (with its parameters when any is set),
// "IR? (read reverse inputs)", "IRS (set reverse inputs)"; any other body
// as it is, made safe and cut short.
QByteArray CommandName(const QByteArray& body);

// The node a frame body is for: the node field of an "ONS" body; otherwise
// the node table's entry for the address; "the node at <address>" when
// the table has none.
QByteArray NodeNamed(const QByteArray& body, const QByteArray& address);

class UndeliveredCommands {
public:
    // Notes a command (its frame body) for `node` ("node 3") that will
    // not be delivered, and why.
    void Add(const QByteArray& node, const QByteArray& body, const QByteArray& why);
    // Writes the host-log lines of what was noted, in the order noted;
    // nothing when nothing was.
    void Flush();
    // Flushes once the event being handled is done, so that the records of
    // one host command file for an unreachable node make one line. Without
    // an event loop, at once.
    void FlushSoon();
    bool Pending() const { return !noted_.isEmpty(); }
    // Forgets what was noted (a test's fresh start).
    void Clear() { noted_.clear(); }

private:
    struct Noted {
        QByteArray node, why;
        QByteArrayList commands;
    };
    QList<Noted> noted_;
    bool flushPosted_ = false;
};

// The program's one collection.
UndeliveredCommands& Undelivered();
