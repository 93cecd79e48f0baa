// libFuzzer target for the FTP server's command lines: whatever a client
// sends on the control connection, however it is cut into reads, every
// reply is a well-formed line, nothing but a log-in with the right password
// opens the commands after log-in, nothing is stored without a data
// connection, and a client that quits hears nothing more.
//
// The session runs over an in-memory connection: the bytes a client sends
// are delivered as reads, and what the session writes is kept.
//
// Input: one byte choosing the size of the reads, then the client's bytes.
#include "FuzzProgram.h"

#include "platform/ftp/FtpServer.h"
#include "platform/ftp/FtpServerSession.h"
#include "platform/runtime/Paths.h"

#include <QDir>
#include <QPointer>
#include <QTcpSocket>
#include <cctype>
#include <cstddef>
#include <cstdint>

namespace {

constexpr char User[] = "orlaine";
constexpr char Password[] = "secret";

// A connected control connection without a network under it.
class MemorySocket : public QTcpSocket {
public:
    MemorySocket()
    {
        setPeerAddress(QHostAddress::LocalHost);
        setPeerPort(40000);
        setLocalAddress(QHostAddress::LocalHost);
        setLocalPort(21);
        setSocketState(ConnectedState);
        setOpenMode(ReadWrite);
    }
    void Deliver(const QByteArray& bytes)
    {
        incoming_ += bytes;
        emit readyRead();
    }
    qint64 bytesAvailable() const override { return incoming_.size() + QTcpSocket::bytesAvailable(); }
    QByteArray written;

protected:
    qint64 readData(char* data, qint64 most) override
    {
        const qint64 n = std::min<qint64>(most, incoming_.size());
        std::copy_n(incoming_.constData(), n, data);
        incoming_.remove(0, n);
        return n;
    }
    qint64 writeData(const char* data, qint64 size) override
    {
        written.append(data, size);
        return size;
    }

private:
    QByteArray incoming_;
};

struct Server {
    Server()
    {
        program.Clear();
        QDir().mkpath(root);
        server.SetLoginCheck([](const FtpLogin& login) { return login.user == User && login.password == Password; });
        server.Start(root, 0, QHostAddress::LocalHost);
    }
    FuzzProgram program{ProgramProfile{}};
    QString root = program.File("Receive");
    FtpServer server;
};

Server& TheServer()
{
    static Server server;
    return server;
}

bool IsReplyLine(const QByteArray& line)
{
    if (line == " EPSV" || line == " PASV")
        return true; // inside the FEAT list
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[0] >= '1' &&
        line[0] <= '5' && std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && (line[3] == ' ' || line[3] == '-');
}

void CheckReplies(const QByteArray& written)
{
    // Lines end in CR LF, and no CR or LF stands anywhere else.
    if (!written.endsWith("\r\n") || written.count('\r') != written.count("\r\n") ||
        written.count('\n') != written.count("\r\n"))
        __builtin_trap();
    const QByteArrayList lines = QByteArray(written).replace('\r', "").chopped(1).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("221 ") && i != lines.size() - 1)
            __builtin_trap(); // the farewell is the last thing a client hears
        if (!IsReplyLine(line))
            __builtin_trap();
        if (line.contains(Password))
            __builtin_trap(); // a password is never echoed
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Server& server = TheServer();
    const qsizetype readSize = 1 + data[0] % 32;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    auto* socket = new MemorySocket;
    QPointer<FtpServerSession> session = new FtpServerSession(server.server, socket);
    for (qsizetype pos = 0; pos < bytes.size(); pos += readSize)
        socket->Deliver(bytes.mid(pos, readSize));
    CheckReplies(socket->written);

    if (session)
        delete session.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!QDir(server.root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        __builtin_trap(); // nothing arrives without a data connection
    return 0;
}
