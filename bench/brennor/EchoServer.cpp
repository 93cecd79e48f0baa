/*
 * Answers every frame body with the same "ACK" frame, built once in the constructor.
 */
#include "EchoServer.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QTcpSocket>

EchoServer::EchoServer(QObject* parent) : FrameServer(2, nullptr, parent), ack_(FrameBody("ACK")) {}

void EchoServer::handle(QTcpSocket& socket, const QByteArray&) { socket.write(ack_); }
