#pragma once
// The module message handler: every message a KVN module sends (the plain
// body of one frame) is recorded against its node, acted on by its type and
// answered with the plain reply that goes back on the same connection.
#include <QByteArray>
#include <QtGlobal>

// Handles one message. text: the fields joined by the separator;
// remoteHost and remotePort: the peer of the connection it came on.
// nodeNumber receives the node (field 3) in decimal once the message has
// at least three fields and is taken; it is left alone otherwise.
//
// connectionNode is the node the connection has already learnt ("" for
// none, and for messages that come from no connection). A message that
// names another node is not taken: it gets an error line, changes nothing
// and is not answered, so a connection can speak only for its own node.
//
// Returns the plain reply (not scrambled or framed): "PAK", "ACK", "False"
// or "NAK" as the type asks; "" when nothing is to be sent.
QByteArray ParseKVNMessages(const QByteArray& text, const QByteArray& remoteHost, QByteArray& nodeNumber,
                            qint32 remotePort, const QByteArray& connectionNode = QByteArray());
