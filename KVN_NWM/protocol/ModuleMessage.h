#pragma once
// One message a KVN module sent: the plain body of a frame split at the
// separator, with the common start read once for every handler.
#include <QByteArray>
#include <QList>

struct ModuleMessage {
    // The plain body as received: what tells a message from its repeat.
    QByteArray text;
    QList<QByteArray> fields; // text split at the separator, field 1 is fields[0]
    QByteArray type;          // field 1, "EVT", "POL", ...
    qint32 messageId = 0;     // field 2
    qint32 node = 0;          // field 3
    QByteArray serial;        // field 4
    QByteArray panelType;     // field 5, "HV", "ZI", ...
    QByteArray remoteHost;    // peer address of the connection it came on
    qint32 remotePort = 0;

    // Field n counted from 1; the empty text when the message is shorter.
    QByteArray field(int n) const { return n >= 1 && n <= fields.size() ? fields[n - 1] : QByteArray(); }
};

