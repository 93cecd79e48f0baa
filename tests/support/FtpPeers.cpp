/*
 * Starts and stops outside FTP peers for tests. FtpServerPeer runs one server process, either
 * pyftpdlib through a script or vsftpd under timeout. It learns or picks the server's port, waits
 * until the server can be reached, and kills the process on destruction. RunPeer spawns a client
 * program, collects its output through a pipe and waits for it with the event loop running. Server
 * peers are given PeerLifetimeSeconds to live, and RunPeer has its own limit in ms.
 */
#include "support/FtpPeers.h"

#include "support/Pump.h"

#include <QFile>
#include <QTcpSocket>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The environment handed unchanged to the spawned program.
extern char** environ;

namespace {
constexpr int PeerLifetimeSeconds = 120;
}

QString SourceFolder() { return QStringLiteral(ZEK1_SOURCE_DIR); }

FtpServerPeer::~FtpServerPeer()
{
    // Killed, then waited for up to 5 s, so the server does not go on serving after the object is
    // gone.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool FtpServerPeer::StartPyftpdlib(const QString& root, const QByteArray& user, const QByteArray& password,
                                   const QByteArray& perm, const QString& address)
{
    // Kept apart so that the first line on stdout is the script's port line, with no stderr mixed
    // in.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start("/usr/bin/python3", {SourceFolder() + "/tools/ftppeer/ftp_peer.py", "--address", address, "--root",
                                        root, "--user", user, "--password", password, "--perm", perm, "--lifetime",
                                        QString::number(PeerLifetimeSeconds)});
    if (!process_.waitForStarted(WaitMs(30000)))
        return false;
    const bool up = PumpUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 30000);
    const QByteArray line = up ? process_.readLine().trimmed() : QByteArray();
    // Also false when the script ended or said nothing in time, since the line is then empty.
    if (!line.startsWith("PORT "))
        return false;
    // "PORT 2121" gives 2121; text that is not a number gives 0 and so false.
    port_ = quint16(line.mid(5).toUInt());
    return port_ != 0;
}

bool FtpServerPeer::StartVsftpd(const QString& root, const QString& configFolder, const QString& address)
{
    if (!QFile::exists("/usr/sbin/vsftpd"))
        return false;
    // The port is chosen before vsftpd runs and is written into its configuration.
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
    // Run under timeout so that vsftpd ends after the lifetime.
    process_.start("/usr/bin/timeout", {QString::number(PeerLifetimeSeconds), "/usr/sbin/vsftpd", config});
    if (!process_.waitForStarted(WaitMs(30000)))
        return false;
    // Up once it takes connections.
    return PumpUntil(
        [&] {
            // A fresh probe is made for each try, and each waits 200 ms to connect.
            QTcpSocket probe;
            probe.connectToHost(address, port_);
            return probe.waitForConnected(200);
        },
        30000);
}

// Started with posix_spawn, not QProcess: ThreadSanitizer (scripts/tsan)
// stops the test program at the clone QProcess makes in a process that
// has threads, and not at glibc's spawn.
PeerRun RunPeer(const QString& program, const QStringList& arguments, int ms)
{
    PeerRun run;
    int out[2];
    // O_CLOEXEC keeps the pipe's own ends out of the child; only the copies made on stdout and
    // stderr reach it.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // words owns the bytes that argv points into, so it must outlive the spawn call.
    QList<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words << argument.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH when the program name has no slash.
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed) {
        ::close(out[0]);
        return run;
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    const auto readOutput = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            run.output.append(buffer, n);
    };
    int status = 0;
    const bool ended = PumpUntil(
        [&] {
            // Draining on every poll keeps a child that writes a lot from blocking on a full pipe.
            readOutput();
            return ::waitpid(pid, &status, WNOHANG) == pid;
        },
        ms);
    // On timeout the child is killed and reaped, and exitCode stays -1.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    readOutput();
    ::close(out[0]);
    // A child ended by a signal also leaves exitCode at -1.
    if (ended && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}
