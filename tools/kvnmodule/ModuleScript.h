#pragma once
// The script that drives the simulated modules, one command a line
// (docs/kvnmodule.md). Lines run in order as they arrive; a command that
// takes time (wait, expect, split, together) holds the lines behind it on
// a timer while the event loop goes on, so answers keep flowing.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <functional>

namespace kvnmodule {

class ModuleSimulator;
class SimulatedModule;

class ModuleScript : public QObject {
    Q_OBJECT
public:
    explicit ModuleScript(ModuleSimulator& simulator, QObject* parent = nullptr);

    // Queues one line and runs what may run now.
    void AddLine(const QByteArray& line);
    // Why the line is no command this script runs (an unknown verb, a
    // wrong number of arguments); empty for a command, a blank line or a
    // comment. Only the words are checked, not their values.
    static QByteArray LineProblem(const QByteArray& line);
    // No more lines will come; Ended follows once the queued ones have run.
    void EndOfInput();

signals:
    // "quit" ran: no further line runs.
    void Quit();
    // The input ended and every line of it has run.
    void Ended();

private:
    using Words = QList<QByteArray>;
    // A step of a command that takes time: true when the command is done.
    using Job = std::function<bool()>;
    struct Command {
        int minArgs;
        int maxArgs; // -1: any number
        void (ModuleScript::*handler)(const Words&);
    };
    static const QMap<QByteArray, Command>& commands();
    // The command the words name, or nullptr with the reason.
    static const Command* commandOf(const Words& words, QByteArray& problem);

    void runPending();
    void runLine(const QByteArray& line);
    void run(const Words& words);
    void hold(int tickMs, Job job);
    void tick();
    void error(const QByteArray& text);
    // The modules a word names: a node number, or "all".
    bool target(const QByteArray& word, QList<SimulatedModule*>& modules);
    bool oneModule(const QByteArray& word, SimulatedModule*& module);
    // A number from 0 to most; otherwise false with an ERROR line.
    bool number(const QByteArray& word, double& value, double most);

    // The commands, each with its arguments (the words after the verb).
    void quit(const Words& args);
    void poll(const Words& args);
    void send(const Words& args);
    void reply(const Words& args);
    void body(const Words& args);
    void raw(const Words& args);
    void split(const Words& args);
    void joined(const Words& args);
    void together(const Words& args);
    void oversize(const Words& args);
    void badcheck(const Words& args);
    void answer(const Words& args);
    void option(const Words& args);
    void connectModules(const Words& args);
    void disconnectModules(const Words& args);
    void wait(const Words& args);
    void expect(const Words& args);

    ModuleSimulator& simulator_;
    QList<QByteArray> pending_;
    int lineNumber_ = 0;
    Job job_;
    QTimer ticker_;
    bool ended_ = false;
    bool quit_ = false;
};

// The words of a script line: blanks separate them, double quotes keep
// blanks inside one, and "\xHH", "\\" and "\"" stand for their bytes.
// "#" starts a comment outside quotes.
QList<QByteArray> ScriptWords(const QByteArray& line);

} // namespace kvnmodule
