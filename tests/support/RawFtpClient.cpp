/*
 * Drives the control socket with PumpUntil so that each reply() returns one line, and keeps the
 * bytes after that line in received for the next call.
 */
#include "support/RawFtpClient.h"

#include "support/Pump.h"

bool RawFtpClient::connect(const QByteArray& address, quint16 port, const QByteArray& from)
{
    // Binding before connecting makes the connection come from `from`; a failed bind returns false
    // without connecting.
    if (!from.isEmpty() && !control.bind(QHostAddress(QString::fromLatin1(from))))
        return false;
    control.connectToHost(QString::fromLatin1(address), port);
    return control.waitForConnected(WaitMs(30000)) && reply().startsWith("220");
}

QByteArray RawFtpClient::reply()
{
    // Waits up to WaitMs(30000), stopping as soon as any full line is buffered.
    PumpUntil([&] { received += control.readAll(); return received.contains('\n'); }, 30000);
    const qsizetype end = received.indexOf('\n');
    // If no line end came, the result is empty and received keeps the partial line.
    const QByteArray line = end < 0 ? QByteArray() : received.left(end + 1);
    received.remove(0, line.size());
    return line;
}

QByteArray RawFtpClient::command(const QByteArray& text)
{
    control.write(text + "\r\n");
    return reply();
}

bool RawFtpClient::logIn(const QByteArray& user, const QByteArray& password)
{
    return command("USER " + user).startsWith("331") && command("PASS " + password).startsWith("230");
}

bool RawFtpClient::openData(const QByteArray& address)
{
    const QByteArray epsv = command("EPSV");
    if (!epsv.startsWith("229"))
        return false;
    // For "229 Extended Passive Mode (|||40123|)", the text after "|||" is "40123|)", and its
    // first '|'-separated field gives 40123.
    const quint16 port = quint16(epsv.mid(epsv.indexOf("|||") + 3).split('|').value(0).toUInt());
    // From the control connection's address, as the server requires.
    data.bind(control.localAddress());
    data.connectToHost(QString::fromLatin1(address), port);
    return data.waitForConnected(WaitMs(30000));
}

bool RawFtpClient::closed()
{
    return PumpUntil([&] { return control.state() == QAbstractSocket::UnconnectedState; }, 30000);
}
