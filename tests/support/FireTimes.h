#pragma once
// The road of each event a test follows from its peer to the host, in
// milliseconds of LineTimes' clock (-1 for a step not seen): when the peer
// sent it, when the host printed its record, when the host acknowledged
// (MAK) the transfer file holding it, and when the peer had its ACK.
#include "support/LineTimes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>
#include <string>

struct FireTimes {
    qint64 sent = -1;
    qint64 recorded = -1;
    qint64 fileAcknowledged = -1;
    qint64 acknowledged = -1;
};

// Fills in the host's steps of the events in `fires` from a host
// simulator's lines: `event` names the event of a RECORD line, or is empty
// for a record of none of them.
void ReadHostSide(TestProcess& zek1, LineTimes& hostTimes,
                  const std::function<QByteArray(const QByteArray& line)>& event, QMap<QByteArray, FireTimes>& fires);

// The median of the times; one not come counts as longer than any.
qint64 MedianTime(QList<qint64> times);

// Each event's steps, counted from its sending, for a failure's message.
std::string Timeline(const QMap<QByteArray, FireTimes>& fires);
