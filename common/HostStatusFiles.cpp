/*
 * Reads and writes the program's entries in the INI files it shares with the host. Its identity,
 * start time and status pairs go in Current.Nwm, its start time, run name and contact-loss time in
 * Intercom.Zek, and its OEM handle comes from Oem.inf. The demonstration inputs come from Demo.tmp
 * and are echoed to the host as events. Every write uses the section named by the current channel
 * number, read again at each call, so an announcement made after the host assigns a new channel
 * lands in the new section. AnnounceToHost fixes the order of the start-up writes.
 */
#include "common/HostStatusFiles.h"

#include "common/ErrorHandling.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Numeric.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
constexpr int StatusPairs = 25;
constexpr int DemoSections = 24;
constexpr quint32 ActiveBit = 0x80000000u;

// The section is the channel number as decimal text, for example channel 3 gives section [3].
QByteArray channelSection() { return QByteArray::number(HostLink().NwmChannel); }

QByteArray programRunName()
{
    // Without a QCoreApplication there is no application file path to read, so the program's title
    // stands in.
    if (!QCoreApplication::instance())
        return Program().title;
    // completeBaseName drops only the last suffix: "nwm.bin" gives "nwm", and "a.b.c" gives "a.b".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toLocal8Bit();
}

// A demo value that must be a whole 16-bit number: an empty or non-numeric
// text fails the echo, as does one beyond 16 bits.
qint32 demoNumber(const QByteArray& section, const QByteArray& key)
{
    // A missing key reads as the default "0", which EchoDemoInputs takes as the end of the list.
    return rt::CInt(rt::CDbl(ReadFromIniFile(section, key, "0", "\\Temp\\Demo.tmp")));
}

bool demoFlag(const QByteArray& section, const QByteArray& key)
{
    // Any non-zero numeric value counts as set, for example "1" or "-1"; missing or non-numeric
    // text counts as clear.
    return rt::Val(ReadFromIniFile(section, key, "0", "\\Temp\\Demo.tmp")) != 0;
}
} // namespace

QByteArray NowAsDateText() { return rt::Format(rt::clock().Now(), "dd/mm/yyyy hh:mm:ss"); }

void ReadOemHandle() { HostLink().OemHandle = rt::ValInt16(ReadFromIniFile("Main", "OEMHandle", "0", "\\Oem.inf")); }

void PassNWMDataToZEK1()
{
    const ReportingGuard guard("PassNWMDataToZEK1", Container::Module, Program().subsModule.constData());
    const QByteArray section = channelSection();
    // Each key is written as a separate step of the same guard.
    auto write = [&](const char* key, const QByteArray& value) {
        guard([&] { WriteToIniFile(section, key, value, CurrentNwmFile); });
    };
    write("ProgName", Program().title);
    write("Name", HostProfile().ShortName);
    write("Version", VersionText('.'));
    write("Offset", QByteArray::number(HostLink().AppliedNodeBase));
    // FirstNode is always "0", while LastNode comes from the type table, so an unknown type code
    // writes 0 for both.
    write("FirstNode", "0");
    write("LastNode", QByteArray::number(GetLastNode(Program().typeCode)));
    write("NodeName", HostProfile().NodeName);
}

void ClearStatusInfo()
{
    const QByteArray section = channelSection();
    // Keys 1A to 25B are blanked, each key in its own SilentStep.
    for (int pair = 1; pair <= StatusPairs; ++pair) {
        SilentStep([&] { WriteToIniFile(section, QByteArray::number(pair) + 'A', "", CurrentNwmFile); });
        SilentStep([&] { WriteToIniFile(section, QByteArray::number(pair) + 'B', "", CurrentNwmFile); });
    }
}

void AddStatusInfoPair(const QByteArray& label, const QByteArray& value)
{
    // The counter is incremented before use: a counter at 0 gives pair 1, written as keys 1A and
    // 1B.
    const QByteArray pair = QByteArray::number(++HostLink().StatusPairCounter);
    WriteToIniFile(channelSection(), pair + 'A', label, CurrentNwmFile);
    WriteToIniFile(channelSection(), pair + 'B', value, CurrentNwmFile);
}

void WriteStatusInfo()
{
    // Blanking first keeps pairs left from an earlier run from standing beside the new ones.
    SilentStep(ClearStatusInfo);
    // The host support library is linked into the program: its date is the
    // program file's.
    SilentStep([] {
        const QFileInfo program(QCoreApplication::applicationFilePath());
        AddStatusInfoPair("NWM DLL File Date", rt::Format(program.lastModified(), "dd/mm/yyyy hh:mm:ss"));
    });
}

void AnnounceToHost(const ReportingGuard& step, void (*statusInfo)())
{
    // The offset notice is queued last, after every entry it tells the host to read has been
    // written.
    step(PassNWMDataToZEK1);
    step(WriteStartupTime);
    step(statusInfo);
    step(WriteIntercomStart);
    step(QueueOffsetNotice);
}

void WriteStartupTime() { WriteToIniFile(channelSection(), "Startup", NowAsDateText(), CurrentNwmFile); }

void WriteIntercomStart()
{
    // These keys go under the program's channel section, while ReadHostRunName reads the host's
    // own [ZEK1] section of the same file.
    WriteToIniFile(channelSection(), "Started", NowAsDateText(), IntercomFile);
    WriteToIniFile(channelSection(), "RunName", programRunName(), IntercomFile);
}

void WriteLostContactTime() { WriteToIniFile(channelSection(), "LostDDE", NowAsDateText(), IntercomFile); }

QByteArray ReadHostRunName() { return ReadFromIniFile("ZEK1", "RunName", "", IntercomFile); }

void EchoDemoInputs()
{
    const QByteArray file = GetTransferFile();
    // An empty working text and a default DatArray mean the events carry no data with them.
    const QByteArray working;
    const halvex::DatArray dat{};
    bool written = false;
    for (int s = 1; s <= DemoSections; ++s) {
        const QByteArray section = QByteArray::number(s);
        const qint32 node = demoNumber(section, "Node");
        const qint32 zone = demoNumber(section, "Zone");
        const qint32 input = demoNumber(section, "Input");
        const qint32 inputType = demoNumber(section, "InputType");
        const bool on = demoFlag(section, "OnOff");
        const bool isolation = demoFlag(section, "Isolation");
        // Sections are read from 1 upward and the first with Node 0 ends the echo, so sections
        // after a gap are never sent.
        if (node == 0)
            break;
        // The same node base written as Offset is added here: for example, node 5 with base 32
        // gives host node 37.
        const qint32 hostNode = node + HostLink().AppliedNodeBase;
        const qint32 state = on ? -1 : 0;
        // An isolated input gets an extra event with code 2 and input type 0, written before its
        // code 1 event.
        if (isolation)
            halvex::WriteNWMData(file, 2, halvex::MakeInputNumber(hostNode, zone, input, 0), dat.data(),
                                 static_cast<int>(dat.size()), working, "", "", state);
        qint32 inputNumber = halvex::MakeInputNumber(hostNode, zone, input, inputType);
        if (on)
            inputNumber = static_cast<qint32>(static_cast<quint32>(inputNumber) | ActiveBit);
        halvex::WriteNWMData(file, 1, inputNumber, dat.data(), static_cast<int>(dat.size()), working, "", "", state);
        written = true;
    }
    // Nothing is sent when the first section already has Node 0.
    if (written)
        SendTransferFile();
}
