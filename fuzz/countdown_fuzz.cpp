// libFuzzer target for the host's countdown request files (\Temp\<n>.tickvane)
// and its event-type settings (\Data\Eventtyp.qev): whatever they hold, each
// request is acted on once and its file removed, the queue keeps its order
// and the countdown runs on, or the engine ends when told to.
//
// Input: the event-type file, then up to eight request files, each ended
// by a backslash and any other byte (a doubled backslash stands for one);
// a byte after each request says how many seconds pass before the next.
#include "FuzzProgram.h"

#include "countdown/ElvoraCountdown.h"
#include "countdown/Tickvane.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

constexpr int MostRequests = 8;

const FuzzProgram& Scratch()
{
    static const FuzzProgram program(Tickvane::Profile());
    return program;
}

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// The queue is ordered by priority time, earliest first.
void CheckQueue(const ElvoraCountdown& countdown)
{
    const CountdownQueue& queue = countdown.Queue();
    for (int p = 2; p <= queue.Count(); ++p) {
        if (queue.Item(p - 1).PriorityTime() > queue.Item(p).PriorityTime())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzProgram& program = Scratch();
    program.Clear();
    FuzzedDataProvider input(data, size);
    program.Write("Data/Eventtyp.qev", Bytes(input.ConsumeRandomLengthString(1024)));

    ElvoraCountdown countdown;
    for (int n = 0; n < MostRequests && input.remaining_bytes() > 0 && !countdown.Ended(); ++n) {
        const QString name = QString::number(n) + ".tickvane";
        program.Write("Temp/" + name, Bytes(input.ConsumeRandomLengthString(512)));
        countdown.LoadCountdownData(name);
        if (QFile::exists(program.File("Temp/" + name)))
            __builtin_trap(); // a request read is removed
        CheckQueue(countdown);
        program.Advance(1000 * qint64(input.ConsumeIntegralInRange<uint8_t>(0, 40)));
        countdown.tmrTickvane_Timer();
        countdown.tmrFlash_Timer();
        CheckQueue(countdown);
    }
    return 0;
}
