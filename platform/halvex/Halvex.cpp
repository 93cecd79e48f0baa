#include "platform/halvex/Halvex.h"

#include "platform/halvex/CommandFile.h"
#include "platform/halvex/HostRecords.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/KeptOpenFile.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDateTime>
#include <QSet>

namespace halvex {

namespace {

NwmSetup& state()
{
    static NwmSetup s;
    return s;
}

// One part of an input number: its lowest bit and its largest value (all
// ones, so it doubles as the mask).
struct Field {
    int shift;
    qint32 max;
};
constexpr Field TypeField{0, MaxInputType};
constexpr Field InputField{4, MaxInput};
constexpr Field ZoneField{12, MaxZone};
constexpr Field NodeField{19, MaxNode};
static_assert((quint32(MaxNode) << NodeField.shift | quint32(MaxZone) << ZoneField.shift |
               quint32(MaxInput) << InputField.shift | quint32(MaxInputType)) == ~ActiveBit,
              "the parts fill bits 0 to 30 without overlapping");

quint32 Put(const Field& f, qint32 value)
{
    if (value < 0 || value > f.max)
        rt::Raise(rt::ErrOverflow);
    return quint32(value) << f.shift;
}

qint32 Take(const Field& f, qint32 inputNumber) { return qint32((quint32(inputNumber) >> f.shift) & quint32(f.max)); }

QString FilePath(const QByteArray& file)
{
    if (file.isEmpty())
        rt::Raise(rt::ErrBadFileName);
    return rt::ResolveAbsolute(file);
}

// A command file's bytes; one that cannot be read fails naming it, as
// the host may name any file.
QByteArray readCommandFile(const QString& path)
{
    try {
        return rt::ReadWholeFile(path);
    } catch (const rt::RuntimeError& e) {
        rt::Raise(e.number(), e.description() + ": " + rt::PathBytes(path));
    }
}

// The file records go to stays open while it is current.
rt::KeptOpenFile& recordFile()
{
    static rt::KeptOpenFile file;
    return file;
}

// Files that take no more records (grown by bytes the library did not
// write, or retired after a failed sync), and the program's way to a file
// in their place.
struct Renewal {
    QSet<QByteArray> closed;
    std::function<QByteArray(const QByteArray&, bool)> renew;
};
Renewal& renewal()
{
    static Renewal r;
    return r;
}

// A new file has no bytes of another process, so one renewal is enough;
// the bound only keeps a process that appends to each new file at once
// from holding the step.
constexpr int RenewalTries = 4;

// The one place records are appended to a transfer file.
void AppendBytes(const QByteArray& file, const QByteArray& bytes)
{
    Renewal& r = renewal();
    QByteArray target = file;
    for (int tries = 0;; ++tries) {
        bool grown = false;
        if (!r.closed.contains(target)) {
            // A file whose sync failed a while ago is left to its own
            // replies; the records after it wait for a file of their own.
            if (!r.renew || !recordFile().Retire(target)) {
                if (recordFile().Append(target, bytes))
                    return;
                grown = true;
            }
        }
        r.closed.insert(target);
        if (!r.renew || tries == RenewalTries)
            rt::Raise(rt::ErrPermissionDenied, rt::DescriptionOf(rt::ErrPermissionDenied) + ": " + target +
                                                   " grew by bytes another process wrote: closed for records");
        target = r.renew(target, grown);
    }
}

// A module's record that cannot be written fails its frame's step, and the
// module sends it again; the program's own record has no sender and waits.
template <typename Record>
void Append(const QByteArray& file, const Record& record)
{
    if (file.isEmpty())
        rt::Raise(rt::ErrBadFileName);
    const QByteArray bytes = FormatRecord(record);
    if (const OwnRecord* own = OwnRecord::Current())
        WaitingOwnRecords().Add(file, bytes, own->What());
    else
        AppendBytes(file, bytes);
}

} // namespace

OwnRecords& WaitingOwnRecords()
{
    static OwnRecords records(AppendBytes);
    return records;
}

const NwmSetup& CurrentSetup() { return state(); }

void InitialiseNWM(const QByteArray& programFolderWithSlash) { state().programFolder = programFolderWithSlash; }

void SetupNWM(qint16 nodeBase) { state().nodeBase = nodeBase; }

void SetNWMDDEchannel(qint16 channel) { state().channel = channel; }

bool ReleaseTransferFile(const QByteArray& transferFile) { return recordFile().Release(transferFile); }

bool TransferFileKeptOpen(const QByteArray& transferFile) { return recordFile().Holds(transferFile); }

void SetTransferFileRenewal(std::function<QByteArray(const QByteArray&, bool)> renew)
{
    renewal().renew = std::move(renew);
    // A file whose sync failed goes to the host at its next take; should
    // none come for a while, it is let go at once, not with the next
    // record: the program hands it over and names a new one.
    rt::Durability().SetLostHook([] {
        Renewal& r = renewal();
        const QByteArray failed = recordFile().RetireFailed();
        if (failed.isEmpty() || !r.renew)
            return;
        r.closed.insert(failed);
        r.renew(failed, false);
    });
}

CommandFile::CommandFile(const QByteArray& commandFile)
    : path_(FilePath(commandFile)), lines_(RecordLines(readCommandFile(path_)))
{
}

qint32 CommandFile::Data(qint32 index, DatArray& dat, QByteArray& text64, QByteArray& text40a,
                         QByteArray& text40b) const
{
    if (index < 1 || index > lines_.size())
        rt::Raise(rt::ErrBadRecord, rt::DescriptionOf(rt::ErrBadRecord) + ": " + rt::PathBytes(path_) + ": no record " +
                                        QByteArray::number(index) + ", the file has " +
                                        QByteArray::number(lines_.size()));
    const CommandRecord r = ParseCommandRecord(lines_[index - 1], path_);
    dat = r.dat;
    text64 = r.text64.leftJustified(Text64Length, ' ');
    text40a = r.text40a.leftJustified(Text40Length, ' ');
    text40b = r.text40b.leftJustified(Text40Length, ' ');
    return 1;
}

qint32 GetNWMNumber(const QByteArray& commandFile) { return CommandFile(commandFile).Number(); }

qint32 GetNWMData(const QByteArray& commandFile, qint32 index, DatArray& dat, QByteArray& text64, QByteArray& text40a,
                  QByteArray& text40b)
{
    return CommandFile(commandFile).Data(index, dat, text64, text40a, text40b);
}

void WriteNWMData(const QByteArray& transferFile, qint32 kind, qint32 inputNumber, const qint32* data, int slotCount,
                  const QByteArray& text1, const QByteArray& text2, const QByteArray& text3, qint32 state)
{
    if (!IsEventSlotCount(slotCount) || !data)
        rt::Raise(rt::ErrInvalidCall);
    Append(transferFile, EventRecord{kind, inputNumber, state, text1, text2, text3, QList<qint32>(data, data + slotCount)});
}

void LogMessageToZEK1(qint32 kind, qint32 inputNumber, const QByteArray& text, const QByteArray& transferFile,
                      qint32 operatorHandle)
{
    Append(transferFile, LogRecord{kind, inputNumber, operatorHandle, text});
}

void NwmForceEvmAttribute(const QByteArray& transferFile, qint32 inputNumber, qint16 attribute, qint16 value)
{
    Append(transferFile, AttributeRecord{inputNumber, attribute, value});
}

qint32 MakeInputNumber(qint32 node, qint32 zone, qint32 input, qint32 inputType)
{
    return qint32(Put(NodeField, node) | Put(ZoneField, zone) | Put(InputField, input) | Put(TypeField, inputType));
}

qint32 GetNode(qint32 inputNumber) { return Take(NodeField, inputNumber); }

qint32 GetZone(qint32 inputNumber) { return Take(ZoneField, inputNumber); }

qint32 GetInput(qint32 inputNumber) { return Take(InputField, inputNumber); }

qint32 GetInputType(qint32 inputNumber) { return Take(TypeField, inputNumber); }

qint32 GetTimeString(qint32 hostTime, QByteArray& buffer)
{
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime when = QDateTime::fromSecsSinceEpoch(hostTime);
    const QDate date = when.date();
    const QByteArray text = QByteArray(days[date.dayOfWeek() - 1]) + ' ' + months[date.month() - 1] + ' ' +
                            QByteArray::number(date.day()).rightJustified(2, ' ') + ' ' +
                            when.time().toString(u"hh:mm:ss").toLatin1() + ' ' + QByteArray::number(date.year());
    buffer = text.leftJustified(24, ' ');
    return qint32(text.size());
}

} // namespace halvex
