#pragma once
// One client of the FTP server: its control connection, its log-in and its
// passive data connection. It ends itself when the client leaves, sends no
// whole command for too long, has not logged in in time or is turned away.
// An upload on its way to its name keeps the session (and its place among
// the server's sessions) until it has its name or not, whether or not its
// client is still there.
#include "platform/ftp/UploadFile.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <memory>

class FtpServer;
class QTcpServer;
class QTcpSocket;

class FtpServerSession : public QObject {
public:
    FtpServerSession(FtpServer& server, QTcpSocket* control);
    ~FtpServerSession() override;

    // Ends the connection; the session deletes itself.
    void End();
    QHostAddress PeerAddress() const;
    // Its connection has ended (its upload may still be on its way).
    bool Ended() const { return ending_; }

private:
    void onControlData();
    void onCommand(const QByteArray& verb, const QByteArray& argument);
    void onLoggedInCommand(const QByteArray& verb, const QByteArray& argument);
    void onUser(const QByteArray& argument);
    void onPass(const QByteArray& argument);
    void onRefused();
    void onPassive(bool extended);
    void onStor(const QByteArray& name);
    void onDataConnection();
    void onData();
    void onDataClosed();
    void reply(int code, const QByteArray& text);
    void stored(const QByteArray& name, const QByteArray& failure);
    // Replies an upload's outcome; the commands that waited for it are read next.
    void uploadAnswered(int code, const QByteArray& text);
    void dropTransfer();
    // Takes the session off the server's list, where it counts.
    void unlist();
    void dropData();
    void reportError(const QByteArray& text);
    // Where a file of this name is stored, as the file system's bytes.
    QByteArray storedPath(const QByteArray& name) const;

    FtpServer& server_;
    QTcpSocket* control_;
    // Kept: the connection may be gone while the session still counts.
    QHostAddress peerAddress_;
    // On the server's list of sessions, where its limits count it.
    bool listed_ = true;
    QTimer idle_, logInDeadline_;
    QByteArray buffer_, user_, remoteAddress_;
    bool loggedIn_ = false;
    int failedLogins_ = 0;
    bool noiseReported_ = false;
    // A refused log-in's answer is due later: commands wait until then.
    bool refusing_ = false;
    bool binary_ = false; // TYPE I: bytes as they are
    QTcpServer* passive_ = nullptr;
    QTcpSocket* data_ = nullptr;
    std::unique_ptr<UploadFile> upload_;
    QByteArray uploadName_;
    bool committing_ = false; // the upload is on its way to its name
    // From a STOR's 150 until its 226 or 451 the client's next commands wait
    // unread, as they do for a refused log-in's answer: a client that sends
    // them without waiting for the outcome hears each reply once, in the
    // order of its commands, the upload's first. Nothing it sends meanwhile
    // (a PASV, another STOR, QUIT) can cut the upload short or answer for it.
    bool holdsCommands() const { return refusing_ || upload_ != nullptr; }
    // Sizes in bytes; -1 when none was announced.
    qint64 announcedSize_ = -1, expectedSize_ = -1, receivedSize_ = 0;
    bool ending_ = false;
};
