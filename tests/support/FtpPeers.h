#pragma once
// Real FTP peers for the tests of the FTP layers: the standard servers
// pyftpdlib (tools/ftppeer) and vsftpd on a free loopback port, and a
// bounded run of a client program (curl, lftp, python3). Every peer is
// ended when its object goes, and ends by itself after two minutes.
#include "support/LoopbackPorts.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class FtpServerPeer {
public:
    ~FtpServerPeer();
    // pyftpdlib serving one user with `root` as home; `perm` without "w"
    // refuses uploads. False when it did not come up.
    bool StartPyftpdlib(const QString& root, const QByteArray& user, const QByteArray& password,
                        const QByteArray& perm = "elradfmw", const QString& address = "127.0.0.1");
    // vsftpd taking anonymous uploads into `root`. False when it did not
    // come up (or is not installed).
    bool StartVsftpd(const QString& root, const QString& configFolder, const QString& address = "127.0.0.1");
    quint16 Port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

struct PeerRun {
    int exitCode = -1; // -1: did not end in time or did not start
    QByteArray output; // stdout and stderr together
};
// Runs the program to its end (at most ms) with the event loop going, so
// servers of the test process answer it meanwhile.
PeerRun RunPeer(const QString& program, const QStringList& arguments, int ms = 60000);

// The project's folder, for the peer scripts in tools/.
QString SourceFolder();
