#pragma once
// An FTP client played by the test itself, line by line, for the servers
// under test: one reply line at a time, and a passive data connection that
// the test fills, leaves idle or cuts as it likes.
#include <QByteArray>
#include <QTcpSocket>

struct RawFtpClient {
    QTcpSocket control;
    QTcpSocket data;
    QByteArray received; // what the server sent that no reply() took yet

    // Connected and greeted (220); from the address `from` when given.
    bool connect(const QByteArray& address, quint16 port, const QByteArray& from = {});
    // The next reply line with its line end; empty when none came in 5 s.
    QByteArray reply();
    QByteArray command(const QByteArray& text);
    bool logIn(const QByteArray& user, const QByteArray& password);
    // EPSV, then the data connection to the port it names.
    bool openData(const QByteArray& address);
    // The server ended the control connection (within 5 s).
    bool closed();
};
