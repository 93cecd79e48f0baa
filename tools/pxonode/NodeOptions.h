#pragma once
// The simulator's command line (docs/pxonode.md).
#include "SimulatedNode.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QStringList>
#include <optional>

namespace pxonode {

struct NodeOptions {
    QHostAddress server{QHostAddress::LocalHost};
    quint16 port = 1001;
    QByteArrayList nodes{"127.0.0.2"};   // the nodes' own addresses
    std::optional<quint16> listen;       // each node's own port for output frames
    AnswerMode answer = AnswerMode::Accept;
    int delayMs = 0;
    qint32 firstId = 1;
    bool connect = true;                 // connect the nodes at start
    QByteArray help;                     // --help: this text is shown and nothing runs
    bool version = false;                // --version: the version is shown and nothing runs
};

// What --help shows.
QByteArray NodeUsage();

// False with a reason for a command line the simulator does not take: an
// unknown option, a bad value or a stray word.
bool ParseNodeOptions(const QStringList& arguments, NodeOptions& options, QByteArray& error);

} // namespace pxonode
