// libFuzzer target for the host's control files (\Sync\Ctrl\data.ctl and
// analog.ctl): whatever a control file holds, only files of the program
// folder that exist are queued, each file and destination once, the queue
// keeps its bound, and the file is deleted once the queue that holds its
// entries is kept.
//
// Input: one byte choosing the control file, then its bytes.
#include "FuzzProgram.h"

#include "platform/runtime/Paths.h"
#include "sync/ControlFiles.h"
#include "sync/Orlaine.h"
#include "sync/OrlaineLog.h"
#include "sync/claFtpTransfer.h"

#include "platform/durability/DurabilityPoint.h"

#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>

namespace {

const FuzzProgram& Scratch()
{
    static const FuzzProgram program(OrlaineProgram(false));
    return program;
}

// Files a control file may name, in the host's tree and in the folder itself.
void MakeFiles(const FuzzProgram& program)
{
    for (const char* file : {"Data/a.dat", "Data/B.DAT", "Sync/Out/c.dat", "Pts.dat", "History/0.hix"})
        program.Write(file, "x");
}

void CheckQueue(const TransferQueue& queue, const QString& folder)
{
    if (queue.Count() > TransferQueue::MaxEntries)
        __builtin_trap();
    for (int i = 0; i < queue.Count(); ++i) {
        const claFtpTransfer& t = queue.Item(i);
        const QString path = rt::MapHostPath(t.TransferFilename);
        if (t.DestinationIp.isEmpty() || path.isEmpty() || !path.startsWith(folder + '/') || !rt::FileExists(path))
            __builtin_trap();
        for (int j = 0; j < i; ++j) {
            if (queue.Item(j).TransferFilename == t.TransferFilename && queue.Item(j).DestinationIp == t.DestinationIp)
                __builtin_trap();
        }
    }
}

// The control file goes once the queue that holds its entries is in place:
// its folder's sync comes back through the loop.
bool GoneOnceKept(const QString& path)
{
    QElapsedTimer waited;
    waited.start();
    while (QFile::exists(path) && waited.elapsed() < 10000) {
        rt::Durability().Sync();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return !QFile::exists(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const FuzzProgram& program = Scratch();
    program.Clear();
    MakeFiles(program);
    const QString name = (data[0] & 1) != 0 ? "analog.ctl" : "data.ctl";
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    program.Write("Sync/Ctrl/" + name, bytes);

    OrlaineLog log;
    TransferQueue queue(log);
    CheckForControlFiles(queue);
    if (!GoneOnceKept(program.File("Sync/Ctrl/" + name)))
        __builtin_trap(); // read and kept, so deleted
    CheckQueue(queue, rt::ProgramFolder());

    // The same requests again renew the entries they made.
    const int count = queue.Count();
    program.Write("Sync/Ctrl/" + name, bytes);
    CheckForControlFiles(queue);
    if (!GoneOnceKept(program.File("Sync/Ctrl/" + name)))
        __builtin_trap();
    if (count < TransferQueue::MaxEntries && queue.Count() != count)
        __builtin_trap();
    CheckQueue(queue, rt::ProgramFolder());
    return 0;
}
