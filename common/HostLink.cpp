#include "common/HostLink.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostWatchdog.h"
#include "common/IrregularFiles.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/TransferFileCheck.h"
#include "platform/halvex/Halvex.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/runtime/Clock.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/sound/Sound.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <algorithm>

namespace {
constexpr qint32 TransferCounterSeedRange = 560000;
constexpr qint32 TransferCounterWrap = 1000000;
// Names tried before one whose file is still there is taken all the same.
constexpr int NameTries = 10000;
constexpr char HostTopic[] = "frmDDE";
constexpr char CurrentNwmFile[] = "\\Temp\\Current.Nwm";

QByteArray hostItem() { return "labDDETXZEK1(" + QByteArray::number(HostLink().NwmChannel) + ")"; }

void pumpEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

qint16 nextSlot(qint16 index) { return static_cast<qint16>((index + 1) % HostRingSize); }

bool ringFull() { return HostRingCount() == HostRingSize - 1; }

void storeInRing(const QByteArray& text)
{
    HostLinkState& s = HostLink();
    s.HostRing[s.HostRingWriteIndex] = text;
    s.HostRingWriteIndex = nextSlot(s.HostRingWriteIndex);
}

// Hands a transfer file to the host. One that grew by bytes the program
// did not write is checked first, or the host would pass over it; it goes
// only with records left. A check that fails leaves it to the check at the
// host's next poll.
void offerTransferFile(const QByteArray& file, bool grown)
{
    bool offer = true;
    if (grown)
        ReportingGuard("SendTransferFile", Container::Module, Program().subsModule.constData())(
            [&] { offer = CheckTransferFile("SendTransferFile", file); });
    if (offer)
        QueueTransferFile(file);
}

// The file collecting records grew by bytes the program did not write, or
// its sync failed: it is handed over now, however many entries wait (the
// ring's overflow keeps them all), and the records go on in a new file.
QByteArray renewTransferFile(const QByteArray& closed, bool grown)
{
    HostLinkState& s = HostLink();
    if (closed == s.TransferFile) {
        s.TransferFile.clear();
        offerTransferFile(closed, grown);
    }
    return GetTransferFile();
}

// The entry is among those waiting: in the ring, from its head on, or in
// its overflow.
bool alreadyQueued(const QByteArray& entry)
{
    const HostLinkState& s = HostLink();
    for (qint16 slot = s.HostRingReadIndex; slot != s.HostRingWriteIndex; slot = nextSlot(slot))
        if (s.HostRing[slot] == entry)
            return true;
    return s.HostRingOverflow.contains(entry);
}

// The files the host acknowledged lately, and so deleted: the last few are
// enough, since a file is offered again only by a hand-over racing its own
// acknowledgement.
constexpr qsizetype AcknowledgedKept = 64;
QList<QByteArray>& acknowledgedFiles()
{
    static QList<QByteArray> files;
    return files;
}
} // namespace

HostLinkState& HostLink()
{
    static HostLinkState state;
    return state;
}

void ResetHostLinkState()
{
    HostLinkState& s = HostLink();
    for (QByteArray& slot : s.HostRing)
        slot.clear();
    s.HostRingWriteIndex = 0;
    s.HostRingReadIndex = 0;
    s.HostRingOverflow.clear();
    acknowledgedFiles().clear();
    s.TransferFileCounter = rt::CLng(rt::clock().Rnd() * TransferCounterSeedRange);
    s.OperatorHandle = 0;
    s.TransferFile.clear();
    // Every file records go to is named by GetTransferFile: so is the one
    // in place of a file that grew by bytes the program did not write.
    halvex::SetTransferFileRenewal(renewTransferFile);
    // The program's own records that waited for the disk go where records
    // go now, and that file to the host.
    halvex::SetOwnRecordRoad({GetTransferFile,
                              [] {
                                  ReportingGuard("SendTransferFile", Container::Module,
                                                 Program().subsModule.constData())(SendTransferFile);
                              },
                              [](const QByteArray& text) { LogMessageToErrorFile(text, LineLimit::None); }});
}

void GetDDEChannel(qint16 typeCode)
{
    HostLinkState& s = HostLink();
    s.NwmChannel = -1;
    s.NwmChannel = ReadDDEChannel(typeCode);
}

qint16 ReadDDEChannel(qint16 typeCode)
{
    // Only a number is a channel: an empty or damaged value, whose leading
    // number would read as channel 0, would link the program to another
    // program's item.
    const QByteArray value = ReadFromIniFile("DDEChannel", QByteArray::number(typeCode), "-1", CurrentNwmFile);
    return rt::IsNumeric(value) ? rt::ValInt16(value) : qint16(-1);
}

void OpenHostDDELink()
{
    HostLinkState& s = HostLink();
    if (s.NwmChannel < 0 || !s.labDDERX)
        return;
    LinkDDELabel(HostProgramName, HostTopic, hostItem(), *s.labDDERX);
    halvex::SetNWMDDEchannel(s.NwmChannel);
}

void AnnounceHostDDELink()
{
    HostLinkState& s = HostLink();
    if (s.NwmChannel < 0 || !s.labDDERX)
        return;
    s.labDDERX->LinkTopic = QByteArray(HostProgramName) + '|' + HostTopic;
    s.labDDERX->LinkItem = hostItem();
}

void LinkDDELabel(const QByteArray& application, const QByteArray& topic, const QByteArray& item,
                  DdeClientLabel& label)
{
    constexpr int Tries = 5;
    label.LinkTimeout = 5;
    bool linked = false;
    for (int attempt = 1; attempt <= Tries && !linked; ++attempt) {
        // A set-up that fails outright (no such server, time-out) ends the try.
        SilentStep([&] {
            label.SetLinkMode(0);
            // The host sees the old link end before the new one is asked for.
            pumpEvents();
            label.LinkTopic = application + '|' + topic;
            label.LinkItem = item;
            label.SetLinkMode(1); // waits for the host's answer itself
        });
        linked = label.LinkMode() == 1;
    }
    if (!linked && Program().title != "Network Manager")
        sound::output().Beep();
    label.LinkTimeout = 50;
}

void QueueHostMessage(const QByteArray& text)
{
    SilentStep([&] {
        HostLinkState& s = HostLink();
        if (!s.HostRingOverflow.isEmpty() || ringFull())
            s.HostRingOverflow.append(text);
        else
            storeInRing(text);
    });
}

void TransferFileAcknowledged(const QByteArray& path)
{
    QList<QByteArray>& files = acknowledgedFiles();
    files.removeAll(path);
    files.append(path);
    if (files.size() > AcknowledgedKept)
        files.removeFirst();
}

bool QueueTransferFile(const QByteArray& path)
{
    // One entry per file: a second would be shown to the host after the
    // first one's acknowledgement deleted the file, and cost polls and an
    // acknowledgement of its own. A file the host acknowledged and that is
    // gone has nothing left to hand over; one made anew at its name has.
    // A file that only cannot be seen now (Temp out of reach for a while)
    // is queued: it is read once Temp is back.
    const QByteArray entry = "NTX:" + path;
    if (alreadyQueued(entry))
        return false;
    if (acknowledgedFiles().contains(path) && !rt::NameTaken(rt::PathFromBytes(path)))
        return false;
    QueueHostMessage(entry);
    return true;
}

void QueueOffsetNotice() { QueueHostMessage("VQ7:NWMOFFSET"); }

void ApplyNodeBase(qint16 nodeBase)
{
    HostLink().AppliedNodeBase = nodeBase;
    halvex::SetupNWM(nodeBase);
}

qint16 HostRingCount()
{
    const HostLinkState& s = HostLink();
    const int count = (s.HostRingWriteIndex - s.HostRingReadIndex + HostRingSize) % HostRingSize;
    return static_cast<qint16>(count);
}

qsizetype HostEntriesWaiting() { return HostRingCount() + HostLink().HostRingOverflow.size(); }

HostReachLog::Waiting WhatWaitsForTheHost()
{
    const QByteArray& file = HostLink().TransferFile;
    const bool collecting = !file.isEmpty() && halvex::TransferFileKeptOpen(file);
    return {HostEntriesWaiting(), collecting ? file : QByteArray(), halvex::WaitingOwnRecords().Unwritten()};
}

void FillHostRingFromOverflow()
{
    HostLinkState& s = HostLink();
    while (!s.HostRingOverflow.isEmpty() && !ringFull())
        storeInRing(s.HostRingOverflow.takeFirst());
}

namespace {
// A link where a transfer file belongs would have the records written, or
// the host sent to read and delete, where it leads. Temp is the program's
// own, so the link itself is taken away (what it leads to stays as it is),
// with a line naming it: the name is free again, and links planted at the
// coming names, however many, never leave the program without a name it
// can write.
void clearLink(const char* procedure, const QString& path)
{
    if (!rt::IsSymbolicLink(path))
        return;
    ReportingGuard(procedure, Container::Module, Program().subsModule.constData())([&] {
        if (const auto target = rt::RemoveLink(path))
            LogMessageToErrorFile(QByteArray(procedure) + ": " + rt::PathBytes(path) + " was a symbolic link (to "
                                  + *target + ") at a transfer file's name: the link is removed, what it led to is"
                                  " left alone");
    });
}

bool nameTaken(const QString& path)
{
    clearLink("MakeTransferFileName", path);
    if (!rt::NameTaken(path))
        return false;
    NameIfNotRegular("MakeTransferFileName", path, "the name is passed over");
    return true;
}

// A FIFO or a folder put in place of the file collecting records takes no
// record: it is named and left alone, and the records go to a new file.
bool leaveIfNotRegular(const char* procedure)
{
    HostLinkState& s = HostLink();
    if (!NameIfNotRegular(procedure, rt::PathFromBytes(s.TransferFile), "records go to a new transfer file"))
        return false;
    halvex::ReleaseTransferFile(s.TransferFile);
    s.TransferFile.clear();
    return true;
}
} // namespace

QByteArray MakeTransferFileName()
{
    HostLinkState& s = HostLink();
    // A name whose file is still there (a leftover the host has not taken
    // yet) is passed over: records added to it would be handed over twice,
    // and those arriving between the host's reading and its acknowledgement
    // deleted unread.
    QString path;
    for (int tries = 0; tries < NameTries && (path.isEmpty() || nameTaken(path)); ++tries) {
        ++s.TransferFileCounter;
        const QByteArray name = QByteArray::number(s.TransferFileCounter) + '.' + Program().transferExtension;
        if (s.TransferFileCounter > TransferCounterWrap)
            s.TransferFileCounter = 0;
        path = rt::ResolvePath("\\Temp\\" + name);
    }
    return rt::PathBytes(path);
}

QByteArray GetTransferFile()
{
    HostLinkState& s = HostLink();
    // The file kept open for records, still at its name, is neither a link
    // nor anything but a regular file: one look instead of two.
    if (!s.TransferFile.isEmpty() && halvex::TransferFileKeptOpen(s.TransferFile))
        return s.TransferFile;
    if (!s.TransferFile.isEmpty()) // a link put in place of the file collecting records
        clearLink("GetTransferFile", rt::PathFromBytes(s.TransferFile));
    if (s.TransferFile.isEmpty() || leaveIfNotRegular("GetTransferFile"))
        s.TransferFile = MakeTransferFileName();
    return s.TransferFile;
}

void SendTransferFile()
{
    HostLinkState& s = HostLink();
    if (s.TransferFile.isEmpty())
        return;
    // One look at the file per hand-over: a missing one has no length (-1).
    if (HostRingCount() > TransferHoldBackLimit)
        return;
    if (rt::FileLength(rt::PathFromBytes(s.TransferFile)) <= 0) {
        leaveIfNotRegular("SendTransferFile");
        return;
    }
    // Never held back for a sync: the host reads what was written, and its
    // acknowledgement makes the records safe (rt/DurabilityPoint.h).
    const QByteArray file = s.TransferFile;
    s.TransferFile.clear();
    offerTransferFile(file, halvex::ReleaseTransferFile(file));
}

void RequeueLeftoverTransferFiles()
{
    RemoveUnfinishedMends();
    const QString temp = rt::ResolvePath("\\Temp");
    // Oldest first, by when each file took its last record; files of the
    // same moment by their counter (text order would put 1000 before 999).
    // FIFOs, sockets and folders too, to be named.
    QFileInfoList files = QDir(temp).entryInfoList({"*." + QString::fromLatin1(Program().transferExtension)},
                                                   QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified(), tb = b.lastModified();
        return ta != tb ? ta < tb : a.baseName().toLongLong() < b.baseName().toLongLong();
    });
    // Every leftover holds events already acknowledged to their senders, so
    // each one is queued, however many: the ring's overflow keeps them all.
    // The current file is still collecting records and is handed over when
    // complete; a file already queued is not offered twice. A power cut may
    // have left a leftover with what the host cannot read: it goes with its
    // records only, or not at all when it holds none.
    for (const QFileInfo& file : files) {
        if (file.isSymLink()) {
            clearLink("RequeueLeftoverTransferFiles", file.filePath());
            continue;
        }
        if (NameIfNotRegular("RequeueLeftoverTransferFiles", file.filePath(), "not offered to the host"))
            continue;
        const QByteArray path = rt::PathBytes(temp + '/' + file.fileName());
        if (path == HostLink().TransferFile || alreadyQueued("NTX:" + path))
            continue;
        // A check that fails (a full disk) leaves the file to the next one.
        bool offer = true;
        ReportingGuard("RequeueLeftoverTransferFiles", Container::Module, Program().subsModule.constData())(
            [&] { offer = CheckTransferFile("RequeueLeftoverTransferFiles", path); });
        if (offer)
            QueueTransferFile(path);
    }
}

void LogToHost(const QByteArray& text)
{
    const halvex::OwnRecord own("the record \"" + Program().hostLogPrefix + text + "\"");
    halvex::LogMessageToZEK1(9, 0, Program().hostLogPrefix + text, GetTransferFile(), HostLink().OperatorHandle);
}
