/*
 * Starts a program under /usr/bin/timeout with posix_spawn, in a new process group led by timeout,
 * with its standard streams on /dev/null, and reaps it with waitpid. ended_ starts true and is
 * cleared only by a successful Start, so Running, WaitForEnd and Kill do nothing before one. Start
 * first kills any program this object started before.
 */
#include "support/SpawnedProgram.h"

#include "support/Pump.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int LifetimeSeconds = 120;

// The pointers point into the words' own buffers, so those lists must outlive the spawn call.
std::vector<char*> pointers(QList<QByteArray>& words)
{
    std::vector<char*> list;
    for (QByteArray& word : words)
        list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}
} // namespace

bool SpawnedProgram::Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    Kill();
    // The command becomes "timeout --signal=KILL 120 [env LD_PRELOAD=...] program arguments...".
    QList<QByteArray> words{"/usr/bin/timeout", "--signal=KILL", QByteArray::number(LifetimeSeconds)};
    // A library preloaded into the program (the slow disk) is handed to it
    // alone: in a sanitized build it needs the sanitizer's runtime, which
    // only the program has, and timeout would not start without it.
    QProcessEnvironment outer = environment;
    if (outer.contains("LD_PRELOAD")) {
        words << "/usr/bin/env" << "LD_PRELOAD=" + QFile::encodeName(outer.value("LD_PRELOAD"));
        outer.remove("LD_PRELOAD");
    }
    words << QFile::encodeName(program);
    for (const QString& argument : arguments)
        words << argument.toLocal8Bit();
    QList<QByteArray> variables;
    // Only the given environment is passed on; the test process's own variables are not added.
    for (const QString& variable : outer.toStringList())
        variables << variable.toLocal8Bit();
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, the program's too, so that both end together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes timeout's pid the group id, so kill(-pid_) in Kill reaches timeout and the
    // program together.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn does not search PATH, so argv[0] is the absolute timeout path.
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // A failed start leaves ended_ true, so Running reports false and Kill does nothing.
    ended_ = failed != 0;
    if (failed)
        pid_ = 0;
    return !failed;
}

bool SpawnedProgram::Running()
{
    if (ended_)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the process runs; once it is reaped, ended_ keeps later calls from
    // waiting on that pid again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
        ended_ = true;
    return !ended_;
}

bool SpawnedProgram::WaitForEnd(int ms)
{
    // Running is asked on each pass of the loop, which reaps the process as soon as it ends.
    return PumpUntil([&] { return !Running(); }, ms);
}

void SpawnedProgram::Kill()
{
    if (!Running())
        return;
    ::kill(-pid_, SIGKILL);
    // The blocking wait reaps timeout after the kill, so no zombie is left.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
}
