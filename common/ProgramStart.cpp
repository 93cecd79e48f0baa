#include "common/ProgramStart.h"

#include "common/ErrorHandling.h"
#include "common/ForeignOwners.h"
#include "common/HostWatchdog.h"
#include "common/Program.h"
#include "common/SingleInstanceLock.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
int signalPipe[2] = {-1, -1};
// Served from the main loop only (RunEventLoop): the start-up pumps the
// loop too, and its close would run midway through a start that goes on.
QPointer<QSocketNotifier> signalNotifier;
// Qt's exec() forgets an exit asked before it: an end asked before the
// main loop runs is kept here until it does.
bool mainLoopRuns = false;
bool endAsked = false;
int refusedStartStatus = 0;
QByteArray refusedStartReason;
int refusedStartError = 0;
// The name the program was started under ("Tandrel"), as its lines on
// standard error are headed; the window title where it is not known.
QByteArray startTitle;

QByteArray title() { return startTitle.isEmpty() ? Program().title : startTitle; }

void refuseStart(int status, const QByteArray& why, int error = 0)
{
    refusedStartStatus = status;
    refusedStartReason = why;
    refusedStartError = error;
    SayOnStandardError(why);
}

QByteArray leftOverText(const QByteArray& content)
{
    if (content.isEmpty())
        return "left empty";
    if (const qint64 pid = SingleInstanceLock::HolderNamedIn(content))
        return "left by process " + QByteArray::number(pid) + ", which no longer holds it";
    return "left damaged";
}

// A host run as another user makes Temp that user's again after a chown,
// and its socket lets in its owner only: the chown line says so while the
// host's socket shows it, or the next start meets the socket's refusal.
QByteArray foreignHostAdvice(const QByteArray& self)
{
    // The host serves its link under its program's name.
    const QString socket = DdeSocketPath(HostProgramName);
    struct stat status {};
    if (::lstat(QFile::encodeName(socket).constData(), &status) != 0 || !S_ISSOCK(status.st_mode)
        || status.st_uid == ::geteuid())
        return {};
    const QByteArray owner = UserName(status.st_uid);
    return "; the host runs as " + owner + " (its socket " + rt::PathBytes(socket) + " belongs to " + owner
        + "): run the host as " + self + ", the programs' user, too";
}

// A folder another user made (Temp made by a host or a command run as
// root) is not this program's to write: the line names its owner and how
// to give the program folder back to the user the program runs as.
QByteArray foreignOwnerAdvice(const QString& folder)
{
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || status.st_uid == ::geteuid())
        return {};
    const QByteArray self = UserName(::geteuid());
    return "; " + rt::PathBytes(folder) + " belongs to " + UserName(status.st_uid) + ", not to " + self
        + ", which this program runs as: " + ChownFix(rt::PathBytes(folder)) + " gives the program folder back"
        + foreignHostAdvice(self);
}

// The system's reason a folder or the lock could not be made, in the words
// of the one table (a read-only file system says, inside the unit, which
// of its settings made it so); the lock's own words where it has them.
// Whose rights refused is said by the advice that follows the reason.
QByteArray whyNotMade(int error, const QByteArray& said)
{
    return said == std::strerror(error) ? rt::SystemReason(error) : said;
}

// The line for a command line the program does not take: the words as
// given, and how the developer word is spelled.
QByteArray refusal(int argc, const char* const* argv, ArgumentsTaken taken)
{
    QByteArray words;
    for (int i = 1; i < argc; ++i)
        words += QByteArray(i > 1 ? " \"" : "\"") + argv[i] + '"';
    const QByteArray takes = taken == ArgumentsTaken::DeveloperWord
        ? QByteArray("the developer word is ") + DeveloperWord + ", in capitals, as the only argument"
        : QByteArray("it takes none but --help and --version");
    return "does not take " + words + " (" + takes + "); nothing is started and nothing made";
}

// The unit gives each program a /tmp and /var/tmp of its own: a program
// folder made there from a shell, as a trial is, does not exist for the
// program in its unit, and "no folder" alone would send the operator to
// look at one that is plainly there.
QByteArray privateTmpNote(const QByteArray& home)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(rt::PathFromBytes(home)));
    for (const QByteArray& top : {QByteArray("/tmp"), QByteArray("/var/tmp")}) {
        if (path == top || path.startsWith(top + '/'))
            return " (the unit zek1-nwm@.service gives each program a private " + top
                + " of its own, so a folder made there outside the unit is not the one the program sees:"
                  " put the program folder elsewhere)";
    }
    return {};
}

// A program held where its event loop can't run (a call that does not
// return) would never serve a termination signal: so long after the first
// one, unserved, it ends at once, as the signal ends a program that takes
// none. The shut-down steps and the end of the program that follow a
// served signal are not cut short.
constexpr unsigned ServeSignalSeconds = 5;
volatile sig_atomic_t terminationSignal = 0;
QByteArray unservedNotice; // made beforehand: a handler allocates nothing

void onTerminationSignal(int signal)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    if (terminationSignal == 0) {
        terminationSignal = signal;
        ::alarm(ServeSignalSeconds);
    }
}

void onSignalUnserved(int)
{
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, unservedNotice.constData(), unservedNotice.size());
    ::signal(terminationSignal, SIG_DFL);
    ::raise(terminationSignal);
}
} // namespace

bool IsDeveloperWord(const QStringList& arguments)
{
    return arguments.size() == 2 && arguments[1] == QLatin1String(DeveloperWord);
}

QByteArray UserName(uid_t uid)
{
    const passwd* user = ::getpwuid(uid);
    return user ? QByteArray(user->pw_name) : QByteArray::number(uid);
}

void SayOnStandardError(const QByteArray& text)
{
    std::fprintf(stderr, "%s: %s\n", title().constData(), text.constData());
}

std::unique_ptr<SingleInstanceLock> ClaimSingleInstance(const QByteArray& lockFile)
{
    const QString path = rt::ResolvePath(lockFile);
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray shown = rt::PathBytes(path);
    // Every write into the folder refuses a link there, so a program that
    // started through one would run without a file of its own: it does not
    // start, and says why.
    if (rt::IsSymbolicLink(folder)) {
        refuseStart(1, "cannot make the lock file " + shown + " (" + rt::PathBytes(folder)
                           + " is a symbolic link, which this program does not follow); this one ends",
                    ELOOP);
        return nullptr;
    }
    // One level only: a program folder that is gone is not made again here.
    if (!QFileInfo(folder).isDir() && ::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        const QString programFolder = QFileInfo(folder).absolutePath();
        const QByteArray advice = error == EACCES ? foreignOwnerAdvice(programFolder) : QByteArray();
        refuseStart(1, "cannot make the folder " + rt::PathBytes(folder) + " (" + whyNotMade(error, std::strerror(error))
                           + ") for the lock file " + shown
                           + ", which keeps a second copy from running beside this one; this one ends" + advice,
                    error);
        return nullptr;
    }
    SingleInstanceLock::Claim claim = SingleInstanceLock::Take(path, title());
    if (claim.lock) {
        if (claim.tookOver)
            SayOnStandardError("took over the lock file " + shown + ", " + leftOverText(claim.leftOver));
        NameForeignOwners();
        WarnWhenRootInAnotherUsersFolder();
        return std::move(claim.lock);
    }
    if (claim.heldElsewhere) {
        const QByteArray holder = claim.holder ? "process " + QByteArray::number(claim.holder) : "a process it does not name";
        refuseStart(0, "another copy runs in this program folder (" + shown + " is held by " + holder + "); this one ends");
    } else {
        const QByteArray advice = claim.errorNumber == EACCES ? foreignOwnerAdvice(folder) : QByteArray();
        refuseStart(1, "cannot make the lock file " + shown + " (" + whyNotMade(claim.errorNumber, claim.error)
                           + "), which keeps a second copy from running beside this one; this one ends" + advice,
                    claim.errorNumber);
    }
    return nullptr;
}

int RefusedStartStatus() { return refusedStartStatus; }

QByteArray RefusedStartReason() { return refusedStartReason; }

int RefusedStartError() { return refusedStartError; }

CommandLineRequest ReadCommandLine(int argc, const char* const* argv, ArgumentsTaken taken)
{
    if (argc <= 1)
        return CommandLineRequest::Run;
    if (argc > 2)
        return CommandLineRequest::Refused;
    const QByteArray word(argv[1]);
    if (word == "--help" || word == "-h")
        return CommandLineRequest::Help;
    if (word == "--version")
        return CommandLineRequest::Version;
    if (taken == ArgumentsTaken::DeveloperWord && word == DeveloperWord)
        return CommandLineRequest::Run;
    return CommandLineRequest::Refused;
}

const char* BuildVersion() { return ZEK1_VERSION; }

QByteArray VersionAnswer(const QByteArray& title, const ProgramVersion& own)
{
    return title + ": package version " + BuildVersion() + " (zek1-network-managers, this build)\n" + title
        + ": program version " + own.number + ", " + own.shownWhere + "\n";
}

void SayProgramFolderWhenUnset()
{
    if (qEnvironmentVariableIsEmpty("ZEK1_HOME"))
        SayOnStandardError("ZEK1_HOME is not set; the program folder is " + rt::PathBytes(rt::ProgramFolder())
                           + ", the executable's folder");
}

void DropPlatformNoise()
{
    static const QtMessageHandler passOn = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message == QLatin1String("This plugin does not support raise()")
            || message == QLatin1String("This plugin does not support propagateSizeHints()")
            || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
            return;
        passOn(type, context, message);
    });
}

QByteArray ProgramFolderProblem()
{
    const QByteArray home = qgetenv("ZEK1_HOME");
    if (home.isEmpty() || QFileInfo(rt::PathFromBytes(home)).isDir())
        return {};
    return "ZEK1_HOME names " + home + ", which is no folder" + privateTmpNote(home)
        + "; nothing is started and nothing made";
}

void CheckCommandLine(const QByteArray& title, const char* usage, const ProgramVersion& own, int argc, char** argv,
                      ArgumentsTaken taken)
{
    startTitle = title;
    switch (ReadCommandLine(argc, argv, taken)) {
    case CommandLineRequest::Help:
        std::fputs(usage, stdout);
        std::exit(0);
    case CommandLineRequest::Version:
        std::fputs(VersionAnswer(title, own).constData(), stdout);
        std::exit(0);
    case CommandLineRequest::Refused:
        SayOnStandardError(refusal(argc, argv, taken));
        std::fputs(usage, stderr);
        std::exit(2);
    case CommandLineRequest::Run:
        break;
    }
    if (const QByteArray problem = ProgramFolderProblem(); !problem.isEmpty()) {
        SayOnStandardError(problem);
        std::exit(2);
    }
}

void MakeProgramFolder(const QByteArray& folder) { rt::MakeFolder(rt::ResolvePath(folder)); }

void SelectOffscreenWithoutDisplay(const QByteArray& title)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::fprintf(stderr, "%s: no display; running without windows (offscreen)\n", title.constData());
}

void CloseOnTerminationSignals(QObject* context, std::function<void()> close)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    notifier->setEnabled(mainLoopRuns);
    signalNotifier = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, close = std::move(close)] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        ::alarm(0); // served
        notifier->setEnabled(false);
        close();
    });
    unservedNotice = title() + ": a termination signal was not served within " + QByteArray::number(ServeSignalSeconds)
        + " s; ended at once\n";
    struct sigaction unserved {};
    unserved.sa_handler = onSignalUnserved;
    sigemptyset(&unserved.sa_mask);
    ::sigaction(SIGALRM, &unserved, nullptr);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool EndWithoutUnload()
{
    if (signalPipe[1] < 0)
        return false;
    EndEventLoop();
    return true;
}

void EndEventLoop()
{
    if (!mainLoopRuns) {
        endAsked = true;
        return;
    }
    // Queued: the caller's step (a signal's close, the host's END) ends
    // before the loop does.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

int RunEventLoop()
{
    mainLoopRuns = true;
    if (std::exchange(endAsked, false))
        EndEventLoop();
    if (signalNotifier)
        signalNotifier->setEnabled(true);
    const int status = QCoreApplication::exec();
    mainLoopRuns = false;
    return status;
}

void SafeCreateFolder(const QByteArray& folder)
{
    ReportingGuard("SafeCreateFolder", Container::Module, Program().subsModule.constData(), true)([&] {
        MakeProgramFolder(folder);
    });
}
