/*
 * Reads a systemd unit's [Service] settings and turns them into a sandbox that a test's launcher
 * process can enter without systemd. The constructor parses the settings, looks up the unit's
 * user, and compiles SystemCallFilter and RestrictAddressFamilies into a seccomp BPF program kept
 * as raw bytes. Any unmet precondition goes into problem_. apply and applyUser only rewrite a
 * not-yet-started QProcess to run the unit-sandbox launcher, which rebuilds the object from the
 * same unit text and calls enter or becomeUser. enter works in a fixed order: mounts first while
 * still root, then the user switch, the prctl flags, and the filter last.
 */
#include "package/sandbox/UnitSandbox.h"
#include "support/TestProcess.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Newer than this system's kernel headers; the kernel here has it.
#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace {

// simplified collapses runs of whitespace to single spaces, so splitting on one space yields the
// words.
QByteArrayList words(const QByteArray& value) { return value.simplified().split(' '); }

bool yes(const QMultiMap<QByteArray, QByteArray>& settings, const char* name)
{
    // A missing setting reads as empty, so only the exact value "yes" turns a switch on.
    return settings.value(name) == "yes";
}

// systemd's own system-call groups, as `systemd-analyze syscall-filter`
// lists them: each group's system calls and groups.
QMap<QByteArray, QByteArrayList> SystemCallGroups()
{
    // Waits up to 60 s; if the tool cannot run, the output is empty and every @group later expands
    // to nothing.
    QProcess analyze;
    analyze.start("systemd-analyze", {"syscall-filter"});
    analyze.waitForFinished(60000);
    QMap<QByteArray, QByteArrayList> groups;
    QByteArray group;
    for (const QByteArray& line : analyze.readAllStandardOutput().split('\n')) {
        // A line starting with "@" opens a group, indented non-comment lines are its members
        // (calls or nested groups), and a blank line closes it.
        if (line.startsWith('@'))
            group = line.trimmed();
        else if (line.startsWith(' ') && !line.trimmed().startsWith('#') && !group.isEmpty())
            groups[group].append(line.trimmed());
        else if (line.trimmed().isEmpty())
            group.clear();
    }
    return groups;
}

void expand(const QMap<QByteArray, QByteArrayList>& groups, const QByteArray& entry, QSet<QByteArray>& calls)
{
    // Plain names are calls; group names recurse, and a group absent from the map adds nothing.
    if (!entry.startsWith('@')) {
        calls.insert(entry);
        return;
    }
    for (const QByteArray& member : groups.value(entry))
        expand(groups, member, calls);
}

// The system calls that `SystemCallFilter=` lines allow: the first lists
// them, a line starting with "~" takes some away.
QSet<QByteArray> AllowedSystemCalls(const QByteArrayList& lines)
{
    // Example: lines "@system-service" then "~@privileged" start from an empty set, add every call
    // of the first group, then remove those of the second, so line order decides the result.
    const QMap<QByteArray, QByteArrayList> groups = SystemCallGroups();
    QSet<QByteArray> allowed;
    for (const QByteArray& line : lines) {
        const bool deny = line.startsWith('~');
        QSet<QByteArray> calls;
        for (const QByteArray& entry : words(deny ? line.mid(1) : line))
            expand(groups, entry, calls);
        if (deny)
            allowed.subtract(calls);
        else
            allowed.unite(calls);
    }
    return allowed;
}

int AddressFamily(const QByteArray& name)
{
    static const QMap<QByteArray, int> families = {{"AF_UNIX", AF_UNIX}, {"AF_INET", AF_INET}, {"AF_INET6", AF_INET6},
                                                   {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET}};
    // An unknown name gives -1, which no family number in prepareFilter's 0..AF_MAX loop equals.
    return families.value(name, -1);
}

} // namespace

// Keys and values are split at the first '=' without trimming around it; a repeated key keeps
// every value, and QMultiMap::value returns the one inserted last, i.e. the last in the file.
QMultiMap<QByteArray, QByteArray> UnitSettings(const QByteArray& unitText, const QByteArray& section)
{
    QMultiMap<QByteArray, QByteArray> settings;
    bool inSection = false;
    for (const QByteArray& raw : unitText.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            inSection = line == '[' + section + ']';
        else if (inSection && !line.isEmpty() && !line.startsWith('#') && line.contains('='))
            settings.insert(line.left(line.indexOf('=')), line.mid(line.indexOf('=') + 1));
    }
    return settings;
}

UnitSandbox::UnitSandbox(const QByteArray& unitText, const QStringList& writable)
    : unitText_(unitText)
{
    const QMultiMap<QByteArray, QByteArray> settings = UnitSettings(unitText, "Service");
    for (const QString& path : writable)
        writable_.push_back(QFile::encodeName(path));
    // Read as octal: "0077" gives 077, and a value that does not parse gives 0.
    umask_ = mode_t(settings.value("UMask", "0022").toUInt(nullptr, 8));
    // prepareUser and prepareFilter may overwrite problem_, so problem() reports the last check
    // that failed.
    if (settings.value("ProtectSystem") != "strict")
        problem_ = "the unit's system is not read-only (ProtectSystem=strict)";
    protectHome_ = yes(settings, "ProtectHome");
    procSubset_ = settings.value("ProcSubset") == "pid";
    noNewPrivileges_ = yes(settings, "NoNewPrivileges");
    denyWriteExecute_ = yes(settings, "MemoryDenyWriteExecute");
    prepareUser(settings.value("User"));
    prepareFilter(settings);
}

void UnitSandbox::prepareUser(const QByteArray& name)
{
    // Without root, uid_ and gid_ stay 0.
    if (::geteuid() != 0) {
        problem_ = "only root can start a program as the unit's user " + name;
        return;
    }
    const passwd* user = ::getpwnam(name.constData());
    if (!user) {
        problem_ = "no user " + name + " here: scripts/setup makes it, as the package's postinst does";
        return;
    }
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
}

void UnitSandbox::prepareFilter(const QMultiMap<QByteArray, QByteArray>& settings)
{
    QByteArrayList lines = settings.values("SystemCallFilter");
    // Restores file order, so a "~" line subtracts only from the lines above it.
    std::reverse(lines.begin(), lines.end()); // QMultiMap gives the last first
    if (lines.isEmpty())
        return;
    if (settings.value("SystemCallArchitectures") != "native")
        problem_ = "the unit allows system calls of other architectures";
    QSet<int> families;
    for (const QByteArray& name : words(settings.value("RestrictAddressFamilies")))
        families.insert(AddressFamily(name));

    // systemd's default for a call outside the filter: the process is killed.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    // seccomp_rule_add results are not checked; a failed rule simply leaves that call to the kill
    // default.
    for (const QByteArray& call : AllowedSystemCalls(lines)) {
        const int number = seccomp_syscall_resolve_name(call.constData());
        if (number == __NR_SCMP_ERROR)
            continue; // a call this architecture does not have
        // Example: with AF_UNIX and AF_INET allowed, socket(AF_UNIX, ...) passes,
        // socket(AF_NETLINK, ...) fails with EAFNOSUPPORT, and a family of AF_MAX or more meets
        // the final GE rule.
        if (call != "socket" || families.isEmpty()) {
            seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0);
            continue;
        }
        // Other address families are refused as systemd refuses them.
        for (int family = 0; family < AF_MAX; ++family)
            seccomp_rule_add(filter, families.contains(family) ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT), number,
                             1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(family)));
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), number, 1, SCMP_A0(SCMP_CMP_GE, scmp_datum_t(AF_MAX)));
    }
    // The compiled program is written into a memory file, then read back whole into filter_, its
    // size taken from the file's end offset.
    const int program = ::memfd_create("seccomp", MFD_CLOEXEC);
    if (seccomp_export_bpf(filter, program) == 0) {
        filter_.resize(::lseek(program, 0, SEEK_END));
        if (::pread(program, filter_.data(), size_t(filter_.size()), 0) != filter_.size())
            filter_.clear();
    }
    ::close(program);
    seccomp_release(filter);
    if (filter_.isEmpty())
        problem_ = "the unit's system-call filter could not be built";
}

void UnitSandbox::apply(QProcess& process) const { launch(process, "--all"); }

void UnitSandbox::applyUser(QProcess& process) const { launch(process, "--user"); }

// unit-sandbox MODE UNIT-TEXT WRITABLE... -- PROGRAM ARGUMENT...
void UnitSandbox::launch(QProcess& process, const char* mode) const
{
    // The unit text travels whole as one argument; the launcher parses it again, repeating the
    // user lookup and filter build in its own process.
    const QString launcher = TestBuildDir() + "/tests/package/sandbox/unit-sandbox";
    QStringList arguments{mode, QString::fromUtf8(unitText_)};
    for (const QByteArray& path : writable_)
        arguments << QFile::decodeName(path);
    arguments << "--" << process.program() << process.arguments();
    process.setProgram(launcher);
    process.setArguments(arguments);
}

// In the launcher, before it runs the program.
void UnitSandbox::enter() const
{
    ::umask(umask_);
    // Private propagation keeps the mounts below from reaching the host's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("a mount namespace");
    // The writable folders, taken before everything turns read-only.
    int trees[8];
    const size_t count = std::min(writable_.size(), std::size(trees));
    for (size_t i = 0; i < count; ++i)
        if ((trees[i] = ::open_tree(AT_FDCWD, writable_[i].constData(), OPEN_TREE_CLONE | AT_RECURSIVE)) < 0)
            fail("a writable folder");
    // An empty tmpfs with mode 0 hides each home folder; one that does not exist (ENOENT) is
    // skipped.
    if (protectHome_)
        for (const char* home : {"/home", "/root", "/run/user"})
            if (::mount("tmpfs", home, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0") != 0
                && errno != ENOENT)
                fail("ProtectHome");
    if (procSubset_
        && ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=invisible,subset=pid") != 0)
        fail("ProcSubset");
    // Turns the whole tree read-only; the clones taken above keep their own writable mounts and
    // are then moved back over their paths.
    mount_attr readOnly{};
    readOnly.attr_set = MOUNT_ATTR_RDONLY;
    if (::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &readOnly, sizeof readOnly) != 0)
        fail("ProtectSystem");
    for (size_t i = 0; i < count; ++i)
        if (::move_mount(trees[i], "", AT_FDCWD, writable_[i].constData(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
            fail("ReadWritePaths");
    // The user switch comes after the mounts, which need root, and before the prctl steps.
    becomeUser();
    if (noNewPrivileges_ && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail("NoNewPrivileges");
    if (denyWriteExecute_ && ::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0)
        fail("MemoryDenyWriteExecute");
    if (!filter_.isEmpty()) {
        // The length counts instructions, not bytes: each sock_filter entry is 8 bytes.
        sock_fprog program{static_cast<unsigned short>(filter_.size() / sizeof(sock_filter)),
                           reinterpret_cast<sock_filter*>(const_cast<char*>(filter_.constData()))};
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            fail("SystemCallFilter");
    }
}

void UnitSandbox::becomeUser() const
{
    // Order matters: setgroups and setgid need root, so both come before setuid gives it up.
    if (::setgroups(1, &gid_) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
        fail("the unit's user");
}

// Uses only write and _exit, with no stdio or exit handlers, so it can run at any step; write
// results are deliberately ignored.
void UnitSandbox::fail(const char* step)
{
    const char prefix[] = "sandbox: cannot apply ";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    written = ::write(STDERR_FILENO, step, ::strlen(step));
    written = ::write(STDERR_FILENO, "\n", 1);
    ::_exit(127);
}
