#include "support/FtpPeers.h"

#include "support/Pump.h"

#include <QFile>
#include <QTcpSocket>

namespace {
constexpr int PeerLifetimeSeconds = 120;
}

QString SourceFolder() { return QStringLiteral(ZEK1_SOURCE_DIR); }

FtpServerPeer::~FtpServerPeer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool FtpServerPeer::StartPyftpdlib(const QString& root, const QByteArray& user, const QByteArray& password,
                                   const QByteArray& perm, const QString& address)
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start("/usr/bin/python3", {SourceFolder() + "/tools/ftppeer/ftp_peer.py", "--address", address, "--root",
                                        root, "--user", user, "--password", password, "--perm", perm, "--lifetime",
                                        QString::number(PeerLifetimeSeconds)});
    if (!process_.waitForStarted(WaitMs(30000)))
        return false;
    const bool up = PumpUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 30000);
    const QByteArray line = up ? process_.readLine().trimmed() : QByteArray();
    if (!line.startsWith("PORT "))
        return false;
    port_ = quint16(line.mid(5).toUInt());
    return port_ != 0;
}

bool FtpServerPeer::StartVsftpd(const QString& root, const QString& configFolder, const QString& address)
{
    if (!QFile::exists("/usr/sbin/vsftpd"))
        return false;
    port_ = FreeLoopbackPort(address);
    const QString config = configFolder + "/vsftpd.conf";
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=" + address.toLatin1()
               + "\nlisten_port=" + QByteArray::number(port_)
               + "\nanonymous_enable=YES\nanon_upload_enable=YES\nwrite_enable=YES\nno_anon_password=YES\n"
                 "local_enable=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\nanon_root="
               + root.toLatin1() + "\n");
    file.close();
    process_.start("/usr/bin/timeout", {QString::number(PeerLifetimeSeconds), "/usr/sbin/vsftpd", config});
    if (!process_.waitForStarted(WaitMs(30000)))
        return false;
    // Up once it takes connections.
    return PumpUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(address, port_);
            return probe.waitForConnected(200);
        },
        30000);
}

PeerRun RunPeer(const QString& program, const QStringList& arguments, int ms)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    PeerRun run;
    if (!process.waitForStarted(WaitMs(30000)))
        return run;
    if (!PumpUntil([&] { return process.state() == QProcess::NotRunning; }, ms)) {
        process.kill();
        process.waitForFinished(5000);
        run.output = process.readAll();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll();
    return run;
}
