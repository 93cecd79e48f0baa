#include "KVN_NWM/KVNNetManager.h"

#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/KVNZoneTexts.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "KVN_NWM/protocol/ModuleAnswers.h"
#include "KVN_NWM/protocol/ModuleMessage.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"

#include <QMap>
#include <charconv>
#include <cmath>

namespace {

// Statistics counters of the module messages.
enum Stat : qint16 {
    StatPolls = 0,
    StatOptionSetAcks = 4,
    StatOptionGetAcks = 5,
    StatAcknowledgements = 13,
    StatNaksSent = 19,
    StatCommandsAcknowledged = 25,
};

const ReportingGuard& step()
{
    static const ReportingGuard guard("ParseKVNMessages", Container::Module, "KVNNetManager");
    return guard;
}

QByteArray joined(const QList<QByteArray>& fields) { return fields.join(kvn::Separator); }

QByteArray num(qint64 n) { return QByteArray::number(n); }

QByteArray peerText(const ModuleMessage& m) { return m.remoteHost + ":" + num(m.remotePort); }

// Written in one buffer: every event is acknowledged.
QByteArray ackReply(const ModuleMessage& m)
{
    // "ACK", the separator and 11 characters at most for each number.
    char reply[32] = {'A', 'C', 'K', kvn::Separator};
    char* end = std::to_chars(reply + 4, reply + 15, m.node).ptr;
    *end++ = kvn::Separator;
    end = std::to_chars(end, reply + sizeof reply, m.messageId).ptr;
    return QByteArray(reply, end - reply);
}

// An answered frame leaves the queue through the queue's own handler.
void removeAnswered(const ModuleMessage& m)
{
    step()([&] {
        if (ModuleAnswers().Remove)
            ModuleAnswers().Remove(m.node, m.messageId);
    });
}

void clearWaitingAck(const ModuleMessage& m)
{
    step()([&] { KVN().WaitingAck(m.node, false); });
}

QByteArray handlePoll(const ModuleMessage& m)
{
    Stats().IncreaseStat(StatPolls);
    step()([&] {
        if (ModuleAnswers().ModuleCalledIn)
            ModuleAnswers().ModuleCalledIn(m.remoteHost);
    });
    step()([&] {
        const QByteArray panel = MakeStringSafe(TextField(m, 5));
        KVN().ModuleType(m.node, panel);
        emit KVN().nodeTypeReported(m.node, panel);
    });
    step()([&] {
        KVN().ReportedAddress(m.node, m.remoteHost);
        emit KVN().nodeAddressReported(m.node, m.remoteHost);
    });
    QByteArray reply;
    step()([&] { reply = joined({"PAK", num(m.node), num(m.messageId), num(KVN().NodeStatus(m.node))}); });
    clearWaitingAck(m);
    step()([&] {
        if (ModuleAnswers().SendNextCommand)
            ModuleAnswers().SendNextCommand(m.node);
    });
    return reply;
}

// An option write answered: whoever waits for that option of that node
// learns whether the module took the value. Only a result of exactly "0"
// is an acceptance; an answer without a result is a refusal.
void handleOptionSetAck(const ModuleMessage& m)
{
    Stats().IncreaseStat(StatOptionSetAcks);
    removeAnswered(m);
    double option = 0;
    bool accepted = false;
    step()([&] { option = rt::Val(TextField(m, 6)); });
    step()([&] { accepted = TextField(m, 7) == "0"; });
    step()([&] {
        const bool whole = option == std::floor(option) && option >= 0 && option <= 32767;
        emit KVN().moduleOptionSet(m.node, whole ? qint32(option) : -1, accepted);
    });
    step()([&] { LogToHost(KVNModuleOptions::Name(option) + " changed [" + num(m.node) + "]"); });
    clearWaitingAck(m);
}

// Values from the module are cleaned like host texts before they are
// stored: a line break or NUL would leave the node record unwritable.
void storeOption(qint32 node, double option, const QByteArray& received)
{
    const QByteArray value = MakeStringSafe(received);
    clsKVN& kvn = KVN();
    if (option != std::floor(option))
        return;
    switch (qint64(option)) {
    case 2: kvn.DHCPName(node, value); break;
    case 3: kvn.Address(node, value); break;
    case 4: kvn.SubnetMask(node, value); break;
    case 5: kvn.Gateway(node, value); break;
    case 6: kvn.ReportsTo1(node, value); break;
    case 7: kvn.ReportsTo2(node, value); break;
    case 13: kvn.ReverseInputs(node, value); break;
    case 15: kvn.RequestPort(node, rt::CLng(rt::Val(value))); break;
    case 19: kvn.MasterPanelID(node, rt::CInt(rt::Val(value))); break;
    case 26: kvn.SoftwareVersion(node, value); break;
    default: break;
    }
}

void handleOptionGetAck(const ModuleMessage& m)
{
    Stats().IncreaseStat(StatOptionGetAcks);
    step()([&] { storeOption(m.node, rt::Val(TextField(m, 6)), TextField(m, 7)); });
    step()([&] { emit KVN().nodeValuesChanged(m.node); });
    removeAnswered(m);
    clearWaitingAck(m);
}

QByteArray dispatch(const ModuleMessage& m)
{
    const QByteArray& type = m.type;
    if (type == "EVT") {
        // Only an event whose record reached the transfer file is
        // acknowledged, and an echoed enable the host already has.
        bool taken = false;
        step()([&] { taken = ParseEventMessage(m); });
        return taken ? ackReply(m) : QByteArray();
    }
    if (type == "POL")
        return handlePoll(m);
    if (type == "CAK") {
        Stats().IncreaseStat(StatCommandsAcknowledged);
        removeAnswered(m);
        clearWaitingAck(m);
        return {};
    }
    if (type == "SAK") {
        handleOptionSetAck(m);
        return {};
    }
    if (type == "GAK") {
        handleOptionGetAck(m);
        return {};
    }
    if (type == "ZTX" || type == "SPX") {
        // Acknowledged only once what it asks to keep is written (and on
        // disk: the reply waits for the sync).
        bool kept = false;
        step()([&] { kept = type == "ZTX" ? ParseZoneTextMessage(m) : ParsePointResetMessage(m); });
        return kept ? ackReply(m) : QByteArray();
    }
    if (type == "ANA") {
        step()([&] { ParseAnalogueMessage(m); });
        return ackReply(m);
    }
    if (type == "ACK") {
        Stats().IncreaseStat(StatAcknowledgements);
        removeAnswered(m);
        clearWaitingAck(m);
        return {};
    }
    if (type == "NAK") {
        step()([&] {
            if (ModuleAnswers().Refused)
                ModuleAnswers().Refused(m.node, m.messageId);
        });
        clearWaitingAck(m); // the refused frame stays queued and goes again
        return {};
    }
    LogMessageToErrorFile("ParseKVNMessages: unknown message type " + MakeStringSafe(type) + " from node "
                          + num(m.node) + " at " + peerText(m) + "; answered False");
    Stats().IncreaseStat(StatNaksSent);
    clearWaitingAck(m);
    return "False";
}

} // namespace

QByteArray ParseKVNMessages(const QByteArray& text, const QByteArray& remoteHost, QByteArray& nodeNumber,
                            qint32 remotePort, const QByteArray& connectionNode)
{
    ModuleMessage m;
    m.text = text;
    m.fields = SplitFields(text);
    m.remoteHost = remoteHost;
    m.remotePort = remotePort;
    if (m.fields.size() < 3) {
        LogMessageToErrorFile("ParseKVNMessages: message of " + num(m.fields.size()) + " field(s) from "
                              + peerText(m) + " names no node; answered NAK: "
                              + MakeStringSafe(QByteArray(text.left(64)).replace(kvn::Separator, ',')));
        Stats().IncreaseStat(StatNaksSent);
        return "NAK";
    }
    m.type = m.fields[0];
    step()([&] { m.node = rt::CLng(rt::Val(m.fields[2])); });
    step()([&] { m.messageId = rt::CLng(rt::Val(m.fields[1])); });
    m.serial = m.field(4);
    step()([&] { m.panelType = TextField(m, 5); });

    const QByteArray node = num(m.node);
    if (!connectionNode.isEmpty() && connectionNode != node) {
        LogMessageToErrorFile("ParseKVNMessages: " + MakeStringSafe(m.type) + " for node " + node + " from "
                              + peerText(m) + " dropped: that connection belongs to node " + connectionNode);
        return {};
    }
    nodeNumber = node;

    if (DebugLogging()) // the line is made only when it is written: every frame passes here
        step()([&] { LogMyStuff("RX: " + m.type + " from " + node, false); });
    step()([&] { KVN().LastRXTime(m.node, rt::clock().Now()); });
    step()([&] { KVN().ReportedAddress(m.node, remoteHost); });
    step()([&] { KVN().LastKnownIP(m.node, remoteHost); });
    step()([&] { KVN().RXmessagesIncrement(m.node); });
    step()([&] { KVN().RequestPort(m.node, remotePort); });
    return dispatch(m);
}
