#include "KVN_NWM/KVNDiscovery.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/ModuleMessage.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

namespace {

constexpr quint16 StandardPort = 1471;
constexpr char StandardBroadcast[] = "255.255.255.255";
constexpr int RestoreDefaultsDelayMs = 200;
constexpr int RestoreDefaultsOption = 198;
constexpr int RestartOption = 199;
// "DIS" field that fills each row, counted from 0.
constexpr int AnnouncedField[KVNDiscovery::RowCount] = {2, 4, 3, 5, 6, 7, 8, 9, 10, 11, 14};
// Rows a module fills again with its next announcement after a send.
constexpr int ClearedRows[] = {KVNDiscovery::ModuleNumber, KVNDiscovery::DhcpName,     KVNDiscovery::IpAddress,
                               KVNDiscovery::SubnetMask,   KVNDiscovery::Gateway,      KVNDiscovery::ReportingTo1,
                               KVNDiscovery::ReportingTo2};

// Sessions between Open and their end. A closed window's session goes on
// sending its restart for up to about 13.5 s, while the operator may open
// the window again: the command queue waits until the last one has ended.
int sessionsHoldingQueue = 0;

const ReportingGuard& guard()
{
    static const ReportingGuard g("KVNDiscovery", Container::ClassModule, "KVNDiscovery");
    return g;
}

// The node number a text names. A number no node can have is none (0): an
// announcement is outside input, and a number too big for a long must not
// end the session (or the program) when it is read.
qint32 numberOf(const QByteArray& text)
{
    const double value = rt::Val(text);
    return std::abs(value) < double(std::numeric_limits<qint32>::max()) ? rt::CLng(value) : 0;
}

bool readOnly(int row)
{
    return row == KVNDiscovery::ModuleType || row == KVNDiscovery::SerialNumber || row == KVNDiscovery::MacAddress
        || row == KVNDiscovery::SwVersion;
}

} // namespace

quint16 DiscoveryPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("ZEK1_KVN_UDP_PORT", &ok);
    return ok && port > 0 && port <= 65535 ? quint16(port) : StandardPort;
}

QByteArray DiscoveryBroadcastAddress()
{
    const QByteArray address = qgetenv("ZEK1_KVN_UDP_BROADCAST");
    return address.isEmpty() ? QByteArray(StandardBroadcast) : address;
}

const char* const KVNDiscovery::RowCaptions[RowCount] = {
    "Module Number", "Module Type", "Serial Number",    "MAC Address",      "DHCP Name",  "IP Address",
    "Subnet Mask",   "Gateway",     "Reporting To [1]", "Reporting To [2]", "S/W Version"};

KVNDiscovery::KVNDiscovery(bool developerMode, QObject* parent)
    : QObject(parent), developer_(developerMode), udp_(this), rows_(RowCount)
{
    tmrPause_.setSingleShot(true);
    connect(&tmrPause_, &QTimer::timeout, this, &KVNDiscovery::attempt);
    connect(&udp_, &UdpSocket::ReceiveEvent, this, &KVNDiscovery::receive);
    connect(&udp_, &UdpSocket::ErrorEvent, this,
            [](const QByteArray& description) { LogError("UDP DIscovery Error: " + description); });
}

KVNDiscovery::~KVNDiscovery() { close(); }

bool KVNDiscovery::Open()
{
    const bool opened = udp_.Open(DiscoveryPort());
    if (!holdsQueue_) {
        holdsQueue_ = true;
        ++sessionsHoldingQueue;
    }
    WindowFlags().DiscoveryWindowOpen = true;
    return opened;
}

void KVNDiscovery::Finish()
{
    if (finishing_)
        return;
    finishing_ = true;
    editInProgress_ = false;
    // A module in discovery mode connects again only after a restart, so
    // the restart goes out however the session ends: changed or not, and
    // also before any announcement (with an empty serial field, by
    // broadcast), since a module whose announcement was lost must not stay
    // in discovery mode.
    connect(this, &KVNDiscovery::SendEnded, this, [this] {
        close();
        emit Finished();
    });
    SendViaUDP(optionDatagram(RestartOption, Settings().ModuleConfirmationCode));
}

void KVNDiscovery::close()
{
    tmrPause_.stop();
    pendingDatagram_.clear();
    udp_.Close();
    if (!holdsQueue_)
        return;
    holdsQueue_ = false;
    // A session that ended after its window closed leaves the flag to the
    // window opened meanwhile, whose session still runs.
    if (--sessionsHoldingQueue == 0)
        WindowFlags().DiscoveryWindowOpen = false;
}

bool KVNDiscovery::ModuleNumberTaken() const { return !KVN().IsModuleNumberBlank(numberOf(rows_[ModuleNumber])); }

bool KVNDiscovery::AddressMissing() const { return rows_[DhcpName].isEmpty() && rows_[IpAddress].isEmpty(); }

bool KVNDiscovery::BeginEdit(int row)
{
    if (row < 0 || row >= RowCount || readOnly(row))
        return false;
    if (!developer_ && rows_[SerialNumber].isEmpty())
        return false;
    oldValue_ = rows_[row];
    if (oldModuleNumber_ == 0)
        oldModuleNumber_ = numberOf(rows_[ModuleNumber]);
    moduleIPAddress_ = rows_[IpAddress];
    editInProgress_ = true;
    return true;
}

KVNDiscovery::EditCheck KVNDiscovery::EndEdit(int row, const QByteArray& value)
{
    editInProgress_ = false;
    EditCheck check;
    if (rows_[SerialNumber].isEmpty())
        return check;
    auto refuse = [&](const QByteArray& text) {
        check.refusal = text;
        check.caption = "ERROR";
    };
    switch (row) {
    case ModuleNumber: {
        const qint32 n = numberOf(value);
        if (n > 0 && KVN().InUse(n)) {
            check.question = "This module number is already in use! If you proceed the current programming for the "
                             "node may be lost. Do you wish to continue?";
            check.caption = "WARNING";
        }
        break;
    }
    case DhcpName:
        if (value.size() > MaxDhcpNameLength)
            refuse("Only 24 characters maximum!");
        break;
    case IpAddress:
        if (!IsItDotNotation(value))
            refuse(value + " is not a valid IP address!");
        break;
    case SubnetMask:
        if (!IsItDotNotation(value))
            refuse(value + " is not a valid subnet mask!");
        break;
    case Gateway:
        if (!IsItDotNotation(value))
            refuse(value + " is not a valid gateway address!");
        break;
    default:
        break;
    }
    return check;
}

void KVNDiscovery::CommitEdit(int row, const QByteArray& value)
{
    if (row < 0 || row >= RowCount)
        return;
    editInProgress_ = false;
    rows_[row] = value;
    if (rows_[SerialNumber].isEmpty())
        return; // a developer's edit of a module that gave no serial: nothing can address it
    const bool dotted = IsItDotNotation(value);
    int option = 0;
    switch (row) {
    case ModuleNumber: option = 1; break;
    case DhcpName: option = 2; break;
    case IpAddress: option = 3; break;
    case SubnetMask: option = 4; break;
    case Gateway: option = 5; break;
    case ReportingTo1: option = dotted ? 6 : 10; break;
    case ReportingTo2: option = dotted ? 7 : 11; break;
    default: return;
    }
    const QByteArray datagram = optionDatagram(option, value);
    clearDiscoverGrid();
    SendViaUDP(datagram);
}

QByteArray KVNDiscovery::AddRefusal(QByteArray& caption) const
{
    const qint32 n = numberOf(rows_[ModuleNumber]);
    if (!rows_[ModuleNumber].isEmpty() && n >= 1 && n <= KVN().MaxNodes())
        return {};
    caption = "NO MODULE NUMBER";
    return "You must assign a unique Node Number to this module before adding it. You can do this by clicking in the "
           "module Number field of the Discovery window.";
}

QByteArray KVNDiscovery::AddQuestion() const
{
    if (!KVN().InUse(numberOf(rows_[ModuleNumber])))
        return {};
    return "This Node Number already exists in the system so you wil be over-writing existing data. Is this what you "
           "want to do?";
}

void KVNDiscovery::AddModule()
{
    const qint32 n = numberOf(rows_[ModuleNumber]);
    clsKVN& kvn = KVN();
    guard()([&] { kvn.NodeName(n, "Node number " + QByteArray::number(n)); });
    storeModule(n);
    guard()([&] { kvn.SaveKVNNode(n); });
    forgetOldNumberOf(n);
}

void KVNDiscovery::CloseWithoutAdding()
{
    const qint32 n = numberOf(rows_[ModuleNumber]);
    // A free number, or a node that already is this module, takes the
    // module's settings in memory; another module's record is never
    // overwritten without Add.
    if (n > 0 && (!KVN().InUse(n) || sameModuleAt(n)))
        storeModule(n);
    forgetOldNumberOf(n);
}

void KVNDiscovery::storeModule(qint32 n)
{
    clsKVN& kvn = KVN();
    guard()([&] { kvn.SerialNumber(n, rows_[SerialNumber]); });
    guard()([&] { kvn.DHCPName(n, rows_[DhcpName]); });
    guard()([&] { kvn.Address(n, rows_[IpAddress]); });
    guard()([&] { kvn.SubnetMask(n, rows_[SubnetMask]); });
    guard()([&] { kvn.Gateway(n, rows_[Gateway]); });
    guard()([&] { kvn.ReportsTo1(n, rows_[ReportingTo1]); });
}

// The module was renumbered here: its record under the old number goes,
// but only when that record is this module's.
void KVNDiscovery::forgetOldNumberOf(qint32 n)
{
    if (oldModuleNumber_ != 0 && oldModuleNumber_ != n && sameModuleAt(oldModuleNumber_))
        guard()([&] { KVN().DeleteKVNNode(oldModuleNumber_); });
}

bool KVNDiscovery::sameModuleAt(qint32 node) const
{
    const clsKVN& kvn = KVN();
    return !rows_[SerialNumber].isEmpty() && kvn.InUse(node) && kvn.SerialNumber(node) == rows_[SerialNumber];
}

void KVNDiscovery::RestoreDefaults()
{
    const QByteArray datagram = optionDatagram(RestoreDefaultsOption, Settings().ModuleConfirmationCode);
    clearDiscoverGrid();
    QTimer::singleShot(RestoreDefaultsDelayMs, this, [this, datagram] {
        const QByteArray to = DiscoveryBroadcastAddress();
        if (udp_.Send(datagram, to, DiscoveryPort()))
            LogTraffic("TU:", to, datagram);
    });
}

QByteArray KVNDiscovery::optionDatagram(int option, const QByteArray& value)
{
    return MakeDiscoveryMessage("SET", QByteArray::number(option) + kvn::Separator + value);
}

QByteArray KVNDiscovery::MakeDiscoveryMessage(const QByteArray& type, const QByteArray& data)
{
    const QByteArrayList fields{type, QByteArray::number(GetMessageID()), "0", rows_[SerialNumber], "", data};
    return FrameBody(fields.join(kvn::Separator));
}

void KVNDiscovery::SendViaUDP(const QByteArray& datagram)
{
    tmrPause_.stop();
    if (datagram.isEmpty())
        return;
    if (moduleIPAddress_.isEmpty())
        moduleIPAddress_ = DiscoveryBroadcastAddress();
    pendingDatagram_ = datagram;
    attempt_ = 0;
    attempt();
}

void KVNDiscovery::attempt()
{
    if (pendingDatagram_.isEmpty())
        return;
    if (attempt_ >= 2 * AttemptsPerPhase) {
        endSend();
        return;
    }
    const bool unicast = attempt_ < AttemptsPerPhase;
    const QByteArray to = unicast ? moduleIPAddress_ : DiscoveryBroadcastAddress();
    ++attempt_;
    // A refused send is logged by the socket; the schedule goes on.
    if (udp_.Send(pendingDatagram_, to, DiscoveryPort()))
        LogTraffic("TU:", to, pendingDatagram_);
    tmrPause_.start(unicast ? UnicastPauseMs : BroadcastPauseMs);
}

void KVNDiscovery::endSend()
{
    tmrPause_.stop();
    pendingDatagram_.clear();
    emit SendEnded();
}

void KVNDiscovery::receive(const QByteArray& text, const QByteArray& sender)
{
    const QByteArray plain = DecodeFramedText(text);
    LogTraffic("RU:", sender, plain);
    if (plain.isEmpty()) {
        // A damaged datagram is no answer: the retries go on.
        LogError("Discovery datagram from " + sender + " failed its check");
        return;
    }
    ParseUDPDiscovery(plain, sender);
    if (Sending())
        endSend();
}

void KVNDiscovery::ParseUDPDiscovery(const QByteArray& plain, const QByteArray& sender)
{
    const QByteArrayList fields = SplitFields(plain);
    if (!fields.isEmpty() && fields[0] == "DIS" && !editInProgress_) {
        const int needed = AnnouncedField[SwVersion] + 1;
        if (fields.size() < needed)
            LogError("Discovery announcement from " + sender + " has " + QByteArray::number(fields.size())
                     + " fields of " + QByteArray::number(needed));
        // Another module now shows: the number it had is none of ours.
        if (fields.size() > AnnouncedField[SerialNumber] && fields[AnnouncedField[SerialNumber]] != rows_[SerialNumber])
            oldModuleNumber_ = 0;
        for (int row = 0; row < RowCount; ++row) {
            const int field = AnnouncedField[row];
            if (field >= fields.size())
                continue;
            if (row == ModuleType)
                rows_[row] = GetPanelTypeName(fields[field]);
            else if (row == MacAddress)
                rows_[row] = FormatMacAddress(fields[field]);
            else
                rows_[row] = fields[field];
        }
        moduleShown_ = true;
        emit Announced();
    }
    refreshNode(fields);
}

// Any datagram names a node in field 2; it counts as the node heard only
// when the node is in use and the datagram carries the node's own serial
// number, so that a stray datagram cannot keep another node online.
void KVNDiscovery::refreshNode(const QByteArrayList& fields)
{
    if (fields.size() <= AnnouncedField[SerialNumber])
        return;
    const qint32 node = numberOf(fields[AnnouncedField[ModuleNumber]]);
    clsKVN& kvn = KVN();
    if (!kvn.InUse(node))
        return;
    const QByteArray serial = kvn.SerialNumber(node);
    if (!serial.isEmpty() && serial != fields[AnnouncedField[SerialNumber]])
        return;
    guard()([&] { kvn.LastRXTime(node, rt::clock().Now()); });
}

void KVNDiscovery::clearDiscoverGrid()
{
    for (int row : ClearedRows)
        rows_[row].clear();
    emit RowsCleared();
}

QByteArray KVNDiscovery::FormatMacAddress(const QByteArray& field)
{
    QByteArrayList parts;
    for (const QByteArray& part : field.split('.'))
        parts << QByteArray::number(numberOf(part) & 0xFF, 16).toUpper().rightJustified(2, '0');
    return parts.join('-');
}
