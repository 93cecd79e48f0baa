// zek1host: acts as the ZEK1 host for the network managers, for tests,
// demonstrations and trying the system without the host. docs/zek1host.md.
#include "HostOptions.h"
#include "HostOutput.h"
#include "HostScript.h"
#include "HostSimulator.h"
#include "InputLines.h"
#include "ToolCommandLine.h"
#include "common/ErrorFile.h"
#include "common/Program.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sound/Sound.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace zek1host;

namespace {

// A host simulator does not beep at its own errors: they are event lines.
class NoSound : public sound::SoundOutput {
public:
    void Beep() override {}
    void PlayAsync(const QString&) override {}
};

void useOwnProfile()
{
    ProgramProfile profile;
    profile.title = "zek1host";
    profile.shortName = "ZEK1HOST";
    profile.errorFile = "\\System\\zek1host.Err";
    profile.subsModule = "zek1host";
    profile.onErrorLogged = [](const QByteArray&) {
        const rt::HandledError& e = rt::Err();
        Emit(QByteArray("ERROR ") + NoChannel + ' ' + QByteArray::number(e.number) + ' ' + e.description);
    };
    SetProgram(profile);
    static NoSound quiet;
    sound::SetOutput(&quiet);
}

// SIGINT and SIGTERM end the run like "quit", through a pipe to the event
// loop, so the link's socket file is removed on the way out.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void watchSignals(QCoreApplication& app)
{
    if (::pipe(signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        Emit("QUIT signal");
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The script file's lines, or standard input's as they come.
void feedScript(const QString& scriptFile, HostScript& script, QObject* owner)
{
    if (!scriptFile.isEmpty()) {
        QFile file(scriptFile);
        if (!file.open(QIODevice::ReadOnly)) {
            Emit(QByteArray("ERROR ") + NoChannel + " cannot read the script " + ShowText(scriptFile.toLocal8Bit()));
            return;
        }
        for (const QByteArray& line : file.readAll().split('\n'))
            script.AddLine(line);
        return;
    }
    auto* input = new InputLines(STDIN_FILENO, owner);
    QObject::connect(input, &InputLines::Line, &script, &HostScript::AddLine);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    HostOptions options;
    QString error;
    if (!ParseOptions(app.arguments(), options, error))
        return tooltext::RefuseCommandLine("zek1host", error.toLocal8Bit(), HostUsage());
    if (!options.help.isEmpty() || options.version) {
        std::fputs(options.version ? tooltext::VersionAnswer("zek1host").constData() : options.help.toLocal8Bit().constData(),
                   stdout);
        return 0;
    }
    useOwnProfile();
    rt::SetProgramFolder(options.host.home);
    watchSignals(app);

    HostSimulator host(options.host);
    if (!host.Start()) {
        std::fprintf(stderr, "zek1host: %s: not started, the host files are left as they were\n",
                     host.ErrorString().toLocal8Bit().constData());
        return 1;
    }
    HostScript script(host);
    QObject::connect(&script, &HostScript::Quit, &app, [] { Emit("QUIT"); }, Qt::DirectConnection);
    QObject::connect(&script, &HostScript::Quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (options.quitAfter >= 0) {
        QTimer::singleShot(static_cast<int>(options.quitAfter * 1000), &app, [] {
            Emit("QUIT time");
            QCoreApplication::quit();
        });
    }
    // The script starts once the event loop runs, so that its "quit" ends it.
    QTimer::singleShot(0, &app, [&] { feedScript(options.scriptFile, script, &app); });
    return app.exec();
}
