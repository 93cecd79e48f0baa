#pragma once
// Brennor with a node registry, an empty host ring and reset queue, and the
// host's view of what was written: the records of every transfer file
// handed over ("NTX:" entries of the ring) followed by the current one.
#include "KVNFixture.h"
#include "support/HostRing.h"
#include "support/Pump.h"
#include "support/RecordingSound.h"

#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/ModuleMessage.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/registry/clsResetQueue.h"
#include "common/HostLink.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/halvex/HostFiles.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/sound/Sound.h"

#include <QCoreApplication>
#include <QDir>

struct PanelEventFixture : KVNFixture {
    PanelEventFixture()
    {
        // The sync threads hand their results to the loop of the
        // application there is when they are first used.
        EnsureApplication();
        resetGlobals();
    }
    ~PanelEventFixture() override
    {
        resetGlobals();
        KVN() = clsKVN{};
    }
    // Start values of everything an event touches, no transfer files and a
    // registry of 255 free nodes; other files already written stay.
    static void resetGlobals()
    {
        // What was written is synced: the tests run no loop to hand its
        // syncs over, and files waiting past the point's bound would be
        // given up, which the error file says.
        rt::Durability().Sync();
        QDir temp(rt::ResolvePath("\\Temp"));
        for (const QString& name : temp.entryList({"*.KVN"}, QDir::Files))
            temp.remove(name);
        ResetHostLinkState();
        Settings() = KVNSettings{};
        Settings().MaxNodes = 255;
        Stats() = clsStats{};
        KVN() = clsKVN{};
        KVN().SetNodesArraySize(255);
        ResetQueue() = clsResetQueue{};
        KVNEvents() = KVNEventState{};
    }

    // Marks the node in use with the panel type its module reported.
    static void useNode(qint32 node, const QByteArray& panel) { KVN().ModuleType(node, panel); }

    // A message as the common start hands it on.
    static ModuleMessage message(const QList<QByteArray>& fields)
    {
        ModuleMessage m;
        m.text = fields.join(kvn::Separator);
        m.fields = fields;
        m.type = fields.value(0);
        m.messageId = qint32(rt::Val(fields.value(1)));
        m.node = qint32(rt::Val(fields.value(2)));
        m.serial = fields.value(3);
        m.panelType = fields.value(4);
        m.remoteHost = "127.0.0.1";
        m.remotePort = 1471;
        return m;
    }

    // "EVT" with fields 6 to 15 in their order.
    static ModuleMessage evt(qint32 node, const QByteArray& panel, int loop, int address, int onOff, int inputType,
                             const QByteArray& device, int zoneLow, const QByteArray& text, int zoneHigh)
    {
        return message({"EVT", "14993", QByteArray::number(node), "SER1", panel, "0", QByteArray::number(loop),
                        QByteArray::number(address), "0", QByteArray::number(onOff), QByteArray::number(inputType),
                        device, QByteArray::number(zoneLow), text, QByteArray::number(zoneHigh)});
    }

    static QByteArrayList ringEntries() { return HostRingTexts(); }
    // The files handed over once the round's end has come.
    static QByteArrayList handedOver()
    {
        QCoreApplication::sendPostedEvents();
        QByteArrayList files;
        for (const QByteArray& e : ringEntries())
            if (e.startsWith("NTX:"))
                files << e.mid(4);
        return files;
    }

    // Every record the host can read, in the order written.
    static QList<halvex::TransferRecord> records()
    {
        QByteArrayList files = handedOver();
        if (!HostLink().TransferFile.isEmpty() && rt::FileExists(QString::fromLocal8Bit(HostLink().TransferFile)))
            files << HostLink().TransferFile;
        QList<halvex::TransferRecord> all;
        for (const QByteArray& f : files)
            all += halvex::ReadTransferFile(QString::fromLocal8Bit(f));
        return all;
    }
    static QList<halvex::EventRecord> events()
    {
        QList<halvex::EventRecord> list;
        for (const auto& r : records())
            if (const auto* e = std::get_if<halvex::EventRecord>(&r))
                list << *e;
        return list;
    }

    // An event record as the host reads it, for comparing whole records.
    struct Seen {
        qint32 kind, node, zone, input, type;
        bool active;
        qint32 state;
        QByteArray text1, text2, text3;
        bool operator==(const Seen&) const = default;
    };
    static Seen seen(const halvex::EventRecord& e)
    {
        return {e.kind, halvex::GetNode(e.inputNumber), halvex::GetZone(e.inputNumber), halvex::GetInput(e.inputNumber),
                halvex::GetInputType(e.inputNumber), e.inputNumber < 0, e.state, e.text1, e.text2, e.text3};
    }
    static QList<Seen> seenEvents()
    {
        QList<Seen> list;
        for (const auto& e : events())
            list << seen(e);
        return list;
    }

    QByteArray debugLog() const { return folder.read("System/KVN.log"); }

    RecordingSound sound;
};

inline void PrintTo(const PanelEventFixture::Seen& s, std::ostream* os)
{
    *os << "{kind " << s.kind << ", " << s.node << "-" << s.zone << "-" << s.input << "/" << s.type
        << (s.active ? " active" : "") << ", state " << s.state << ", \"" << s.text1.toStdString() << "\", \""
        << s.text2.toStdString() << "\", \"" << s.text3.toStdString() << "\"}";
}
