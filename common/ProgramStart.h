#pragma once
// What every network manager does before and around its start-up: the
// developer word, one instance per program folder, the offscreen platform
// when the machine has no display, and an orderly end on termination
// signals, and the folders it makes below the program folder.
#include <QByteArray>
#include <QStringList>
#include <functional>
#include <memory>
#include <sys/types.h>

class QObject;
class SingleInstanceLock;

// The developer word: exactly "QUORLT" as the only argument.
inline constexpr char DeveloperWord[] = "QUORLT";
bool IsDeveloperWord(const QStringList& arguments);

// One line on standard error (the journal of a service), headed by the
// name the program started under.
void SayOnStandardError(const QByteArray& text);

// The name of the account `uid`, else its number: a line that tells an
// operator to run something as another user names the users.
QByteArray UserName(uid_t uid);

// One instance per program folder: the lock file (a path below the program
// folder, "\Temp\Brennor.lck"), or nullptr when the program must not run:
// another instance holds the lock, or the lock can't be made at all, so a
// second copy could not be kept out. A missing \Temp is made first. A
// refusal is one line on standard error saying why; nothing is written in
// the folder. A lock file no running process holds (left by a copy that
// ended without removing it, empty or garbled after a power cut) is taken
// over, and a line on standard error says so. Once the lock is held, a
// file or folder another user owns that refuses a write is named with its
// fix (ForeignOwners.h), and a run as root in another user's program
// folder says so.
std::unique_ptr<SingleInstanceLock> ClaimSingleInstance(const QByteArray& lockFile);

// The exit status after a refused claim: 0 when another copy runs (it does
// the work), 1 when the lock could not be made.
int RefusedStartStatus();
// What the refusal said on standard error, for a program whose own log
// says why it ends too.
QByteArray RefusedStartReason();
// The system's error number (errno) behind a refusal with status 1, for a
// log whose lines carry an error number; 0 after another copy's refusal.
int RefusedStartError();

// What a program takes on its command line besides --help and --version.
enum class ArgumentsTaken { DeveloperWord, None };

// What the command line asks for, taken as a whole: the program runs with
// no argument or, where it takes it, the developer word alone; "--help"
// (or "-h") and "--version" alone answer and end; anything else is a
// mistyped command, which starts nothing, since a program started for
// real by a person at the wrong account leaves files the units cannot use.
enum class CommandLineRequest { Run, Help, Version, Refused };
CommandLineRequest ReadCommandLine(int argc, const char* const* argv, ArgumentsTaken taken);

// The build's version ("1.0.0"), the one the package carries.
const char* BuildVersion();

// A program's own version ("3.2.41"), which it tells the host and writes in
// its files, apart from the package's: the host relies on it, so it stays
// as it is whatever the package's version. shownWhere completes "told
// to the host ... and written in ..." for --version.
struct ProgramVersion {
    QByteArray number;
    QByteArray shownWhere;
};

// What --version prints: the package's version and the program's own, each
// on a line of its own headed by the title and labelled.
QByteArray VersionAnswer(const QByteArray& title, const ProgramVersion& own);

// With ZEK1_HOME unset the program folder is the executable's folder: one
// line on standard error names it. Needs the application object.
void SayProgramFolderWhenUnset();

// Qt's warnings that the platform cannot raise a window or pass on its
// size hints (the offscreen platform, at every window shown), and that
// XDG_RUNTIME_DIR is not set (every start outside the unit, which sets it;
// Qt makes a folder of its own), tell an operator nothing: they are
// dropped, every other message passed on.
void DropPlatformNoise();

// Why the program folder can't be used: ZEK1_HOME names no folder (a typing
// error; making it would only leave the program failing on every file).
// Empty when it can.
QByteArray ProgramFolderProblem();

// Before anything is made or opened: with --help, the usage on standard
// output, with --version VersionAnswer, each ending with status 0;
// with an argument the program does not take, a line naming it and the
// usage on standard error, and with a program folder that can't be used a
// line, each headed by the title and ending with status 2.
void CheckCommandLine(const QByteArray& title, const char* usage, const ProgramVersion& own, int argc, char** argv,
                      ArgumentsTaken taken = ArgumentsTaken::DeveloperWord);

// Makes one folder level below the program folder ("\Temp\KvnZtext",
// "\Sync\In") unless a folder or file of that name exists. A missing
// parent fails the step with Path not found; a link at the name or on the
// way is refused (Permission denied, naming it), as it would lead the
// program's files into another folder.
void MakeProgramFolder(const QByteArray& folder);

// Before the application object exists: with no display named (DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM all unset) the program runs on the
// offscreen platform, as a network manager needs no screen to work, and
// says so in one line on stderr headed by its title.
void SelectOffscreenWithoutDisplay(const QByteArray& title);

// A termination signal (SIGTERM, SIGINT, SIGHUP: system shutdown, logging
// off, the demo's end) runs `close` once on the main event loop
// (RunEventLoop), as Windows closes the main window, so the shutdown steps
// run. One taken during the start-up waits for it, since the start's own
// pumps of the loop would run the steps midway through a start that then
// goes on. A program whose loop has not served it within a few seconds
// (held in a call that does not return) ends at once, by that signal, with
// one line on standard error.
void CloseOnTerminationSignals(QObject* context, std::function<void()> close);
// The host's END, or its shut-down flag: the program ends without its
// main window's unload steps, but by the end of its loop, as after a
// termination signal, so what waits (the program's own records, a queue
// file not yet written) is tried once more and named. False in a tool,
// which takes no signal: the caller ends it at once.
bool EndWithoutUnload();

// Ends the program's event loop, whatever windows are open. Quitting the
// application instead first asks every visible window to close, and one
// that refuses (the fault window, a window that only hides) would keep the
// program running after its shut-down steps had run. Asked before the
// main loop runs (the host's END in a pump of the start-up), the loop ends
// as soon as it starts.
void EndEventLoop();

// Runs the program's main event loop until EndEventLoop, and serves the
// termination signals from it; its status is the loop's.
int RunEventLoop();

// Creates one folder level below the program folder ("\Temp\KvnZtext")
// unless a file or folder of that name exists; a failure gets a line in
// the error file under the program's module.
void SafeCreateFolder(const QByteArray& folder);
