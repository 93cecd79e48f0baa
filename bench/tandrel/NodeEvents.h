#pragma once
// The benchmark's PXO node events. Node n speaks from its own loopback
// address; its k-th event is an "ONZ" for input k mod 128 + 1, set in the
// first round of 128 events, cleared in the next, and so on. That input
// and state is all of an "ONZ" that reaches the host, so the host tells a
// node's events apart by their order: each node's records must arrive in
// the order its events were sent, and a record out of that order shows as
// a loss or a duplicate.
#include "bench/common/BenchHost.h"

#include <QByteArray>
#include <QHostAddress>

namespace bench {

// 127.0.1.n: loopback, clear of the 127.0.0.x the tests' nodes use.
QHostAddress NodeAddress(int node);
// The node of an address NodeAddress gave; 0 for any other.
int NodeOfAddress(const QHostAddress& address);

struct InputChange {
    int input = 0; // 1 to 128
    bool active = false;
};
InputChange EventInput(int seq);

// Whole frames, STX to ETX.
QByteArray PollFrame();
QByteArray OnzFrame(int seq);

// A classifier for one run: the k-th of a node's records at the host is
// its event k when input and state agree.
RecordClassifier OrderedClassifier();

} // namespace bench
