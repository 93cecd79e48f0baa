/*
 * Runs script lines against a HostSimulator in the order they arrive. AddLine numbers each line
 * and queues it, and runPending drains the queue until a quit or a running resume_ timer stops it.
 * A wait or silent therefore holds every later line while the event loop keeps polling. resume
 * ends a silence on the simulator and drains again. A bad line only prints an ERROR with its line
 * number, and the next line runs.
 */
#include "HostScript.h"

#include "CommandSyntax.h"
#include "HostOutput.h"
#include "HostSimulator.h"

#include <QRegularExpression>
#include <cmath>

namespace zek1host {

namespace {

// Longest wait or silence a line may ask for: a day.
constexpr double MaxSeconds = 86400;

// The first word of the text and what follows the one blank after it.
std::pair<QByteArray, QByteArray> splitWord(const QByteArray& text)
{
    // Only the first blank splits: "0  x" gives "0" and " x", so extra blanks stay in a send text.
    const qsizetype blank = text.indexOf(' ');
    if (blank < 0)
        return {text, {}};
    return {text.left(blank), text.mid(blank + 1)};
}

} // namespace

HostScript::HostScript(HostSimulator& host, QObject* parent) : QObject(parent), host_(host)
{
    resume_.setSingleShot(true);
    connect(&resume_, &QTimer::timeout, this, &HostScript::resume);
}

void HostScript::AddLine(const QByteArray& line)
{
    // Blank and comment lines are counted too, so ERROR numbers start at 1 and match the script's
    // own lines.
    pending_.append({++lineCount_, line});
    runPending();
}

void HostScript::runPending()
{
    while (!quit_ && !resume_.isActive() && !pending_.isEmpty()) {
        const auto [number, line] = pending_.takeFirst();
        runLine(number, line);
    }
}

void HostScript::runLine(int number, const QByteArray& rawLine)
{
    QByteArray line = rawLine;
    // CR and LF are stripped so CRLF scripts work. Trailing blanks are kept, because send passes
    // them on.
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    while (line.startsWith(' ') || line.startsWith('\t'))
        line.remove(0, 1);
    if (line.isEmpty() || line.startsWith('#'))
        return;
    const auto [verb, rest] = splitWord(line);
    int channel = 0;
    if (verb == "send" || verb == "mtx") {
        const auto [channelWord, text] = splitWord(rest);
        if (!channelArgument(number, verb, channelWord, channel))
            return;
        if (verb == "send") {
            host_.Send(channel, UnescapeText(text));
            return;
        }
        QList<halvex::CommandRecord> records;
        QByteArray reason;
        if (ParseCommandRecords(text, records, reason))
            host_.SendCommandFile(channel, records);
        else
            error(number, "mtx: " + reason);
    } else if (verb == "init") {
        if (channelArgument(number, verb, rest.trimmed(), channel))
            host_.Init(channel);
    } else if (verb == "wait" || verb == "silent") {
        pause(number, verb, rest.trimmed(), verb == "silent");
    } else if (verb == "quit") {
        // quit_ is set before the signal so runPending stops at once; lines queued after this
        // never run.
        quit_ = true;
        emit Quit();
    } else {
        error(number, "unknown command " + QuoteText(verb.left(40)));
    }
}

bool HostScript::channelArgument(int number, const QByteArray& verb, const QByteArray& word, int& channel)
{
    // Allows one to five digits with an optional minus, so toInt cannot overflow: "-99999" passes
    // and "123456" is refused.
    static const QRegularExpression form("^-?\\d{1,5}$");
    if (form.match(QString::fromLatin1(word)).hasMatch()) {
        channel = word.toInt();
        return true;
    }
    error(number, verb + ": bad channel " + QuoteText(word));
    return false;
}

void HostScript::pause(int number, const QByteArray& verb, const QByteArray& argument, bool silent)
{
    bool ok = false;
    const double seconds = argument.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > MaxSeconds) {
        error(number, verb + ": bad number of seconds " + QuoteText(argument));
        return;
    }
    silent_ = silent;
    host_.SetSilent(silent);
    Emit((silent ? "SILENT " : "WAIT ") + argument);
    // Seconds become rounded milliseconds: 1.5 gives 1500, and 86400 gives 86400000, which fits an
    // int. A value of 0 still holds the queue until the next turn of the event loop.
    resume_.start(static_cast<int>(std::lround(seconds * 1000)));
}

void HostScript::resume()
{
    // Only a silence prints RESUME; a wait ends without printing a line.
    if (silent_) {
        silent_ = false;
        host_.SetSilent(false);
        Emit("RESUME");
    }
    runPending();
}

void HostScript::error(int number, const QByteArray& text)
{
    Emit(QByteArray("ERROR ") + NoChannel + " script line " + QByteArray::number(number) + ": " + text);
}

} // namespace zek1host
