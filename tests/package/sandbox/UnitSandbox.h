#pragma once
// The settings of the systemd unit that a test can give a program it starts
// itself, where systemd is not there to start it: the unit's user and
// umask, a read-only system with the unit's writable folders, no home
// folders, only the process entries of /proc, no new privileges, no
// writable executable memory, and the unit's system-call filter and
// address families (a seccomp filter built with libseccomp, as systemd
// builds its own). The unit's other settings need systemd itself.
//
// A test's program enters the sandbox through the `unit-sandbox` launcher,
// which applies it and then runs the program: a sandbox entered between
// QProcess's fork and exec would run on the small stack of Qt's child,
// which the sanitizers' instrumented code overflows.
#include <QByteArray>
#include <QMultiMap>
#include <QProcess>
#include <QStringList>
#include <sys/types.h>
#include <vector>

// The settings of one section of a unit file ("Service"): name to values,
// the last one first.
QMultiMap<QByteArray, QByteArray> UnitSettings(const QByteArray& unitText, const QByteArray& section);

class UnitSandbox {
public:
    // The settings of `unitText`; the unit's writable folders stand at
    // `writable` (the test's host folder and state folder).
    UnitSandbox(const QByteArray& unitText, const QStringList& writable);

    // Empty when the sandbox is ready, else why not (a test skips or fails on it).
    QByteArray problem() const { return problem_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // `process`, not started yet, starts its program inside the sandbox.
    void apply(QProcess& process) const;
    // `process` starts its program as the unit's user only (the host's side).
    void applyUser(QProcess& process) const;

    // The launcher's steps, in its own process: the whole sandbox, or the
    // unit's user only. A step that cannot be taken ends the process with
    // status 127 and a line "sandbox: cannot apply ..." on stderr.
    void enter() const;
    void becomeUser() const;

private:
    void prepareUser(const QByteArray& name);
    void prepareFilter(const QMultiMap<QByteArray, QByteArray>& settings);
    void launch(QProcess& process, const char* mode) const;
    [[noreturn]] static void fail(const char* step);

    QByteArray unitText_;
    QByteArray problem_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    mode_t umask_ = 022;
    bool protectHome_ = false;
    bool procSubset_ = false;
    bool noNewPrivileges_ = false;
    bool denyWriteExecute_ = false;
    std::vector<QByteArray> writable_;
    QByteArray filter_; // the seccomp program, sock_filter entries
};
