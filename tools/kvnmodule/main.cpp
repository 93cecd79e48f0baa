// kvnmodule: plays one or many KVN field modules against Brennor over TCP,
// for tests, demonstrations and trying Brennor without modules.
// docs/kvnmodule.md.
#include "ModuleOptions.h"
#include "ModuleOutput.h"
#include "ModuleScript.h"
#include "ModuleSimulator.h"
#include "ToolCommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace kvnmodule;

namespace {

// Standard input's lines as they come, on the event loop.
void readStandardInput(ModuleScript& script, QObject* owner)
{
    // The notifier is owned by owner; the line buffer lives on the heap and is freed when the
    // notifier is destroyed.
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    auto* buffer = new QByteArray;
    QObject::connect(notifier, &QObject::destroyed, [buffer] { delete buffer; });
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&script, notifier, buffer] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // An interrupted or not-ready read is retried on the next activation.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // End of input or a read error: reading stops, an unterminated last line is still passed
        // on, then the script learns input has ended.
        if (n <= 0) {
            notifier->setEnabled(false);
            if (!buffer->isEmpty())
                script.AddLine(std::exchange(*buffer, {}));
            script.EndOfInput();
            return;
        }
        buffer->append(chunk, n);
        // Each complete line goes to the script without its newline; a partial line waits in the
        // buffer for the next read.
        for (qsizetype end = buffer->indexOf('\n'); end >= 0; end = buffer->indexOf('\n')) {
            const QByteArray line = buffer->left(end);
            buffer->remove(0, end + 1);
            script.AddLine(line);
        }
    });
}

void feedScript(const ModuleOptions& options, ModuleScript& script, QObject* owner)
{
    for (const QByteArray& line : options.commands)
        script.AddLine(line);
    // Commands from the command line always run first; standard input is read when the script file
    // is "-" or when neither file nor commands are given, and EndOfInput then comes at its end.
    if (options.scriptFile == "-" || (options.scriptFile.isEmpty() && options.commands.isEmpty()))
        return readStandardInput(script, owner);
    if (!options.scriptFile.isEmpty()) {
        QFile file(options.scriptFile);
        // An unreadable file is reported but not counted as a failure, and the script then gets no
        // lines from it.
        if (!file.open(QIODevice::ReadOnly))
            Emit("ERROR cannot read the script " + ShowField(options.scriptFile.toLocal8Bit()));
        // A file ending with a newline yields a final empty line.
        for (const QByteArray& line : file.readAll().split('\n'))
            script.AddLine(line);
    }
    script.EndOfInput();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ModuleOptions options;
    QString error;
    if (!ParseOptions(app.arguments(), options, error))
        return tooltext::RefuseCommandLine("kvnmodule", error.toLocal8Bit(), Usage());
    // Both answers are printed before anything connects or listens.
    if (options.help || options.version) {
        std::fputs((options.help ? Usage() : tooltext::VersionAnswer("kvnmodule")).constData(), stdout);
        return 0;
    }

    ModuleSimulator simulator(options.simulator);
    auto connectModules = [&simulator] {
        // Listeners start first so that each Connect can use its module's listening port.
        simulator.StartListening();
        for (SimulatedModule* module : simulator.Modules())
            simulator.Connect(*module);
    };
    // A module in discovery mode has no network settings yet: it only
    // announces itself over UDP, until it is restarted.
    ModuleDiscovery discovery(options.discovery, simulator, *simulator.Modules().first());
    // With discovery on, the modules connect only once it reports a restart.
    if (options.discovery.port > 0) {
        discovery.Start();
        QObject::connect(&discovery, &ModuleDiscovery::Restarted, &app, connectModules, Qt::QueuedConnection);
    } else {
        connectModules();
    }

    ModuleScript script(simulator);
    auto finish = [&simulator] {
        for (SimulatedModule* module : simulator.Modules())
            simulator.Disconnect(*module);
        Emit("QUIT");
        // Status 1 when any connection or expectation failed.
        QCoreApplication::exit(simulator.Failures() > 0 ? 1 : 0);
    };
    QObject::connect(&script, &ModuleScript::Quit, &app, finish, Qt::QueuedConnection);
    // With stay set, the end of the script leaves the modules running until Quit or the timer.
    if (!options.stay)
        QObject::connect(&script, &ModuleScript::Ended, &app, finish, Qt::QueuedConnection);
    if (options.quitAfter >= 0)
        QTimer::singleShot(int(options.quitAfter * 1000), &app, finish);
    // The script starts only once the event loop runs, after the initial connects.
    QTimer::singleShot(0, &app, [&] { feedScript(options, script, &app); });
    return app.exec();
}
