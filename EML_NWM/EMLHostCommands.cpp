/*
 * Maps the host dispatcher's callbacks onto this program's e-mail queue and windows.
 * MaivelDispatchProfile starts from the shared host profile and installs lambdas that pass command
 * records to OnEMLCommandRecord and program commands to OnEMLProgramCommand. The window hooks are
 * captured by value. Each queue change runs inside context.Step, so a failure is handled by the
 * dispatcher's step and does not escape from here.
 */
#include "EML_NWM/EMLHostCommands.h"

#include "EML_NWM/EMLLogs.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/Hooks.h"
#include "platform/runtime/RuntimeError.h"

namespace {
// Slots of a command record that Maivel reads.
enum Slot { ActionSlot = 8, GroupSlot = 13, DaysSlot = 14, CsvSlot = 15, Extra1Slot = 16, Extra2Slot = 17,
            ReportSlot = 20, Extra3Slot = 21 };
constexpr qint32 GeneralControl = 11;
constexpr int ShownRecordLength = 64;

QByteArray num(qint64 n) { return QByteArray::number(n); }

// The report arguments are 16-bit in the queue; a value beyond that fails
// the step rather than wrap.
qint16 slot16(const halvex::DatArray& dat, Slot slot)
{
    // dat holds 32-bit values, e.g. 40000 raises ErrOverflow instead of becoming -25536.
    const qint32 value = dat[slot];
    if (value < -32768 || value > 32767)
        rt::Raise(rt::ErrOverflow);
    return qint16(value);
}
} // namespace

void OnEMLCommandRecord(HostCommandContext& context, halvex::DatArray& dat)
{
    // The key slots of every record are logged before any check, so ignored records still show in
    // the debug log while Debug is on.
    for (Slot slot : {ActionSlot, ReportSlot, GroupSlot, DaysSlot, CsvSlot})
        LogMyStuff(num(slot) + ":" + num(dat[slot]));
    if (dat[ActionSlot] != GeneralControl)
        return;
    LogMyStuff("gen control");
    const qint32 report = dat[ReportSlot];
    // Only codes 701 and 702 go on. The report builder loads these as one day or as a run of days.
    if (report != 701 && report != 702)
        return;
    QByteArrayList values;
    // The extra slots are only logged, never queued.
    for (Slot slot : {GroupSlot, Extra3Slot, DaysSlot, CsvSlot, Extra1Slot, Extra2Slot})
        values << num(dat[slot]);
    LogMyStuff("Report added " + num(report) + ">>> " + values.join("  "));
    context.Step([&] {
        // The report code is already 701 or 702, so a plain cast is enough. The other arguments go
        // through slot16, and an out-of-range value fails the step before AddReport runs.
        EmailQ().AddReport(qint16(report), slot16(dat, GroupSlot), slot16(dat, DaysSlot), slot16(dat, CsvSlot));
    });
}

bool OnEMLProgramCommand(HostCommandContext& context, const QByteArray& prefix, const QByteArray& argument,
                         const EMLWindowRequests& windows)
{
    // The event record is queued whole, and the log shows only its first 64 bytes.
    if (prefix == "EMX:") {
        context.Step([&] { EmailQ().Add(argument); });
        LogMyStuff("Added to queue: " + argument.left(ShownRecordLength) + "...");
        return true;
    }
    // Any prefix other than "EMX:" falls through to these exact argument matches.
    if (argument == "ROUTING") {
        context.Step([&] { RunHook(windows.ShowRoutingList); });
        return true;
    }
    if (argument == "SETUPSHOW") {
        context.Step([&] { RunHook(windows.ShowSetup); });
        return true;
    }
    return false;
}

HostDispatchProfile MaivelDispatchProfile(const EMLWindowRequests& windows)
{
    HostDispatchProfile p = MaivelHostProfile();
    p.OnCommandRecord = [](HostCommandContext& context, halvex::DatArray& dat, QByteArray&, QByteArray&,
                           QByteArray&) { OnEMLCommandRecord(context, dat); };
    // windows is copied into each lambda, so the profile does not depend on the caller's struct
    // staying alive.
    p.OnProgramCommand = [windows](HostCommandContext& context, const QByteArray& prefix,
                                   const QByteArray& argument) {
        return OnEMLProgramCommand(context, prefix, argument, windows);
    };
    p.ShowAbout = [windows] { RunHook(windows.ShowAbout); };
    p.CloseSecondaryWindows = [windows] { RunHook(windows.CloseSecondaryWindows); };
    p.Trace = [](const QByteArray& line) { LogMyStuff(line); };
    return p;
}
