/*
 * Runs script lines against the simulator one at a time. Lines wait in pending_ and runPending
 * runs them while no timed job holds the script; run looks the verb up in the command table,
 * checks the argument count and calls the handler with the words after the verb. Handlers check
 * node and number words through oneModule, target and number, which print an ERROR line with the
 * line number, and then do nothing. A command that takes time hands hold a Job: it runs once at
 * once and, if not done, is ticked by ticker_ until it returns true, after which pending lines
 * resume. Ended follows once input has ended with nothing queued or held; quit clears the queue
 * and ends running for good.
 */
#include "ModuleScript.h"

#include "ModuleOutput.h"
#include "ModuleSimulator.h"

#include "KVN_NWM/protocol/KVNFrame.h"

#include <QElapsedTimer>
#include <QMap>
#include <cmath>
#include <memory>

namespace kvnmodule {

namespace {

// How often wait and expect check their clock or the module.
constexpr int WaitTickMs = 10;
// Pause between the pieces of split.
constexpr int SplitPauseMs = 100;
// Pause between the rounds of together, each round one byte per module.
constexpr int TogetherPauseMs = 20;
constexpr double DefaultExpectSeconds = 5;
// Bounds of the numbers a script gives.
constexpr double MostId = 2147483647;
// Most frames one joined command builds.
constexpr double MostJoined = 10000;
// Most filler bytes between STX and ETX for oversize.
constexpr double MostOversize = 16'000'000;
// Highest option number the option command takes.
constexpr double MostOption = 32767;
// Longest wait or expect, one day in seconds.
constexpr double MostSeconds = 86400;
// Largest piece split sends at a time.
constexpr double MostPiece = 1'000'000;

QByteArray num(qint64 n) { return QByteArray::number(n); }

// A clock for a command that takes time.
std::shared_ptr<QElapsedTimer> started()
{
    // Shared with the job lambdas that capture it; they read elapsed() on every tick.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return timer;
}

} // namespace

// `send 1 "a b" x\x41` gives the words send, 1, a b and x followed by the byte 0x41. A "#" inside
// a word such as "a#b" stays part of it, and an unclosed quote runs to the end of the line.
QList<QByteArray> ScriptWords(const QByteArray& line)
{
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // An escape pair is copied as it is and decoded by Unescape, so an escaped quote never
        // toggles quoting; a lone trailing backslash is kept as an ordinary byte.
        if (c == '\\' && i + 1 < line.size()) {
            word += c;
            word += line[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord)
                words.append(Unescape(word));
            word.clear();
            inWord = false;
        } else if (!quoted && c == '#' && !inWord) {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it.
    if (inWord)
        words.append(Unescape(word));
    return words;
}

ModuleScript::ModuleScript(ModuleSimulator& simulator, QObject* parent) : QObject(parent), simulator_(simulator)
{
    // The ticker only drives the held job.
    connect(&ticker_, &QTimer::timeout, this, &ModuleScript::tick);
}

void ModuleScript::AddLine(const QByteArray& line)
{
    // The line runs at once only when nothing is held; otherwise it waits its turn.
    pending_.append(line);
    runPending();
}

void ModuleScript::EndOfInput()
{
    ended_ = true;
    runPending();
}

void ModuleScript::runPending()
{
    // The loop stops at a held job or at quit; lines behind it wait in pending_.
    while (!quit_ && !job_ && !pending_.isEmpty())
        runLine(pending_.takeFirst());
    // ended_ is reset so that Ended comes only once; after quit it never comes.
    if (!quit_ && !job_ && pending_.isEmpty() && ended_) {
        ended_ = false;
        emit Ended();
    }
}

void ModuleScript::runLine(const QByteArray& line)
{
    // Blank and comment lines are counted too, so ERROR line numbers match the input.
    ++lineNumber_;
    const Words words = ScriptWords(line);
    if (!words.isEmpty())
        run(words);
}

void ModuleScript::hold(int tickMs, Job job)
{
    // A job that is done on its first run, such as "wait 0", starts no timer, and runPending's
    // loop goes straight on.
    if (job())
        return;
    // A stored job_ is what stops runPending from taking further lines.
    job_ = std::move(job);
    ticker_.start(tickMs);
}

void ModuleScript::tick()
{
    // The job runs on each tick and stays held until it returns true.
    if (job_ && !job_())
        return;
    // Cleared before runPending, so the next line may hold a new job and start the ticker again.
    job_ = nullptr;
    ticker_.stop();
    runPending();
}

void ModuleScript::error(const QByteArray& text) { Emit("ERROR line " + num(lineNumber_) + ": " + text); }

bool ModuleScript::number(const QByteArray& word, double& value, double most)
{
    bool ok = false;
    value = word.toDouble(&ok);
    // Fractions are accepted: "2.5" waits two and a half seconds.
    ok = ok && value >= 0 && value <= most; // also false for NaN
    if (!ok)
        error("not a number from 0 to " + QByteArray::number(most, 'f', 0) + ": " + ShowField(word));
    return ok;
}

bool ModuleScript::target(const QByteArray& word, QList<SimulatedModule*>& modules)
{
    // "all" takes every module the simulator has, in its order.
    if (word == "all") {
        modules = simulator_.Modules();
        return true;
    }
    SimulatedModule* module = nullptr;
    if (!oneModule(word, module))
        return false;
    modules = {module};
    return true;
}

bool ModuleScript::oneModule(const QByteArray& word, SimulatedModule*& module)
{
    bool ok = false;
    // A word that is no integer, or a node the simulator does not play, gives "no module".
    const qint32 node = word.toInt(&ok);
    module = ok ? simulator_.Module(node) : nullptr;
    if (!module)
        error("no module " + ShowField(word));
    return module != nullptr;
}

const QMap<QByteArray, ModuleScript::Command>& ModuleScript::commands()
{
    // minArgs and maxArgs count the words after the verb: "send 1 EVT" has two. The static table
    // is shared by run and by LineProblem.
    static const QMap<QByteArray, Command> table = {
        {"quit", {0, 0, &ModuleScript::quit}},
        {"poll", {1, 1, &ModuleScript::poll}},
        {"send", {2, -1, &ModuleScript::send}},
        {"reply", {3, -1, &ModuleScript::reply}},
        {"body", {2, -1, &ModuleScript::body}},
        {"raw", {1, 2, &ModuleScript::raw}},
        {"split", {3, -1, &ModuleScript::split}},
        {"joined", {3, -1, &ModuleScript::joined}},
        {"together", {1, -1, &ModuleScript::together}},
        {"oversize", {2, 2, &ModuleScript::oversize}},
        {"badcheck", {2, -1, &ModuleScript::badcheck}},
        {"answer", {1, 2, &ModuleScript::answer}},
        {"option", {3, 3, &ModuleScript::option}},
        {"connect", {0, 1, &ModuleScript::connectModules}},
        {"disconnect", {0, 1, &ModuleScript::disconnectModules}},
        {"wait", {1, 1, &ModuleScript::wait}},
        {"expect", {2, 3, &ModuleScript::expect}},
    };
    return table;
}

const ModuleScript::Command* ModuleScript::commandOf(const Words& words, QByteArray& problem)
{
    const auto found = commands().constFind(words[0]);
    if (found == commands().constEnd()) {
        problem = "unknown command " + ShowField(words[0]);
        return nullptr;
    }
    const Command& command = found.value();
    const qsizetype args = words.size() - 1;
    if (args < command.minArgs || (command.maxArgs >= 0 && args > command.maxArgs)) {
        problem = "wrong number of arguments for " + words[0];
        return nullptr;
    }
    return &command;
}

QByteArray ModuleScript::LineProblem(const QByteArray& line)
{
    const Words words = ScriptWords(line);
    QByteArray problem;
    if (!words.isEmpty())
        commandOf(words, problem);
    return problem;
}

void ModuleScript::run(const Words& words)
{
    QByteArray problem;
    // On a problem nothing runs; the handler gets only the words after the verb.
    const Command* command = commandOf(words, problem);
    if (!command)
        return error(problem);
    (this->*command->handler)(words.mid(1));
}

void ModuleScript::quit(const Words&)
{
    // Lines already queued are dropped, and quit_ keeps any later line from running.
    pending_.clear();
    quit_ = true;
    emit Quit();
}

void ModuleScript::poll(const Words& args)
{
    QList<SimulatedModule*> modules;
    if (!target(args[0], modules))
        return;
    for (SimulatedModule* m : modules)
        simulator_.SendBody(*m, simulator_.Body(*m, "POL", simulator_.NextId(), {}));
}

void ModuleScript::send(const Words& args)
{
    QList<SimulatedModule*> modules;
    if (!target(args[0], modules))
        return;
    for (SimulatedModule* m : modules)
        simulator_.SendBody(*m, simulator_.Body(*m, args[1], simulator_.NextId(), args.mid(2)));
}

void ModuleScript::reply(const Words& args)
{
    SimulatedModule* module = nullptr;
    double id = 0;
    // The id is given, not drawn from NextId; a fraction is cut off, so "7.9" sends 7.
    if (oneModule(args[0], module) && number(args[2], id, MostId))
        simulator_.SendBody(*module, simulator_.Body(*module, args[1], qint32(id), args.mid(3)));
}

void ModuleScript::body(const Words& args)
{
    SimulatedModule* module = nullptr;
    if (oneModule(args[0], module))
        simulator_.SendBody(*module, args.mid(1).join(kvn::Separator));
}

void ModuleScript::raw(const Words& args)
{
    // With one argument the first module is used; with two the first names the node.
    SimulatedModule* module = simulator_.Modules().value(0);
    if (args.size() == 2 && !oneModule(args[0], module))
        return;
    QByteArray bytes;
    if (!FromHex(args.last(), bytes))
        return error("not hex: " + ShowField(args.last()));
    simulator_.SendRaw(*module, bytes);
}

void ModuleScript::joined(const Words& args)
{
    SimulatedModule* module = nullptr;
    double count = 0;
    if (!oneModule(args[0], module) || !number(args[1], count, MostJoined))
        return;
    QByteArray bytes;
    // Nothing is built or logged when the module cannot send now.
    if (!simulator_.Sendable(*module))
        return;
    // "joined 1 3 EVT" builds three bodies, each with its own id and TX line, and hands all their
    // frames to SendQuietly in one call.
    for (int i = 0; i < int(count); ++i) {
        const QByteArray plain = simulator_.Body(*module, args[2], simulator_.NextId(), args.mid(3));
        Emit("TX " + num(module->node) + " " + ShowBody(plain));
        bytes += FrameBody(plain);
    }
    simulator_.SendQuietly(*module, bytes);
}

void ModuleScript::oversize(const Words& args)
{
    SimulatedModule* module = nullptr;
    double length = 0;
    if (oneModule(args[0], module) && number(args[1], length, MostOversize))
        simulator_.SendRaw(*module, kvn::STX + QByteArray(qsizetype(length), 'A') + kvn::ETX);
}

void ModuleScript::badcheck(const Words& args)
{
    SimulatedModule* module = nullptr;
    if (oneModule(args[0], module))
        simulator_.SendRaw(*module, WithBadCheck(FrameBody(simulator_.Body(*module, args[1], simulator_.NextId(), args.mid(2)))));
}

void ModuleScript::answer(const Words& args)
{
    AnswerMode mode;
    // The mode is checked before the target, so a bad mode is reported even with a bad node.
    if (!ParseAnswerMode(args[0], mode))
        return error("no answer mode " + ShowField(args[0]));
    QList<SimulatedModule*> modules;
    // Without a target every module changes, and the ANSWER line shows "all".
    if (!target(args.value(1, "all"), modules))
        return;
    for (SimulatedModule* m : modules)
        m->mode = mode;
    Emit("ANSWER " + ShowField(args.value(1, "all")) + " " + args[0]);
}

void ModuleScript::option(const Words& args)
{
    QList<SimulatedModule*> modules;
    double option = 0;
    if (!target(args[0], modules) || !number(args[1], option, MostOption))
        return;
    // Setting an option again replaces its earlier value.
    for (SimulatedModule* m : modules)
        m->options.insert(qint32(option), args[2]);
}

void ModuleScript::connectModules(const Words& args)
{
    QList<SimulatedModule*> modules;
    if (!target(args.value(0, "all"), modules))
        return;
    for (SimulatedModule* m : modules)
        simulator_.Connect(*m);
}

void ModuleScript::disconnectModules(const Words& args)
{
    QList<SimulatedModule*> modules;
    if (!target(args.value(0, "all"), modules))
        return;
    for (SimulatedModule* m : modules)
        simulator_.Disconnect(*m);
}

void ModuleScript::wait(const Words& args)
{
    double seconds = 0;
    if (!number(args[0], seconds, MostSeconds))
        return;
    const auto clock = started();
    // Fractions become whole milliseconds: 1.5 seconds is 1500 ms.
    const qint64 ms = qint64(seconds * 1000);
    hold(WaitTickMs, [clock, ms] { return clock->elapsed() >= ms; });
}

void ModuleScript::split(const Words& args)
{
    SimulatedModule* module = nullptr;
    double size = 0;
    // A size of 0 passes number and is refused next, since a piece needs a byte.
    if (!oneModule(args[0], module) || !number(args[1], size, MostPiece) || !simulator_.Sendable(*module))
        return;
    if (size < 1)
        return error("a piece has at least one byte");
    const QByteArray plain = simulator_.Body(*module, args[2], simulator_.NextId(), args.mid(3));
    Emit("TX " + num(module->node) + " " + ShowBody(plain));
    // The whole frame is logged once as TX; the shared buffer is consumed across ticks.
    auto rest = std::make_shared<QByteArray>(FrameBody(plain));
    const qsizetype piece = qsizetype(size);
    // The first piece goes at once inside hold: a 10-byte frame with size 4 goes as 4, 4 and 2
    // bytes, 100 ms apart.
    hold(SplitPauseMs, [this, module, rest, piece] {
        simulator_.SendQuietly(*module, rest->left(piece));
        rest->remove(0, piece);
        return rest->isEmpty();
    });
}

void ModuleScript::together(const Words& args)
{
    // Every module's frame, sent one byte of each in turn.
    auto frames = std::make_shared<QList<std::pair<SimulatedModule*, QByteArray>>>();
    // Modules that cannot send are skipped; each other one gets its own id and TX line.
    for (SimulatedModule* m : simulator_.Modules()) {
        if (!simulator_.Sendable(*m))
            continue;
        const QByteArray plain = simulator_.Body(*m, args[0], simulator_.NextId(), args.mid(1));
        Emit("TX " + num(m->node) + " " + ShowBody(plain));
        frames->append({m, FrameBody(plain)});
    }
    // The first round goes at once; shorter frames drop out as they empty, and the job is done
    // when no bytes are left, at once if no module could send.
    hold(TogetherPauseMs, [this, frames] {
        bool left = false;
        for (auto& [m, bytes] : *frames) {
            if (bytes.isEmpty())
                continue;
            simulator_.SendQuietly(*m, bytes.left(1));
            bytes.remove(0, 1);
            left = left || !bytes.isEmpty();
        }
        return !left;
    });
}

void ModuleScript::expect(const Words& args)
{
    SimulatedModule* module = nullptr;
    // Used when the third argument is left out.
    double seconds = DefaultExpectSeconds;
    if (!oneModule(args[0], module) || (args.size() == 3 && !number(args[2], seconds, MostSeconds)))
        return;
    const QByteArray type = args[1];
    const auto clock = started();
    const qint64 ms = qint64(seconds * 1000);
    hold(WaitTickMs, [this, module, type, clock, ms] {
        // Checked on every tick and once at once, so an answer already in is claimed without
        // waiting.
        if (simulator_.Claim(*module, type)) {
            Emit("EXPECTED " + num(module->node) + " " + ShowField(type));
            return true;
        }
        if (clock->elapsed() < ms)
            return false;
        Emit("TIMEOUT " + num(module->node) + " " + ShowField(type));
        // After a TIMEOUT the script still goes on; the failure is only counted.
        simulator_.CountFailure();
        return true;
    });
}

} // namespace kvnmodule
