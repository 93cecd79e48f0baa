/*
 * Plays one module in discovery mode over UDP: Start binds the port, announces at once and then
 * once a second from a timer, and receive reads what arrives. A SET datagram naming this module's
 * serial, or an empty serial, changes one announced field through apply and is answered with an
 * announcement sent straight back to its sender. Option 199 with the confirmation code sets
 * restarting_; once that answer has gone out, restart stops the timer, closes the socket and emits
 * Restarted. The announced fields start from restoreDefaults, which option 198 runs again.
 */
#include "ModuleDiscovery.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/ModuleMessage.h"
#include "ModuleOutput.h"

#include <QNetworkDatagram>

namespace kvnmodule {

namespace {
// Period of the timer's announcements to announceTo; Start sends the first one without waiting.
constexpr int AnnounceEveryMs = 1000;
// Sent as the last field of every announcement.
constexpr char Version[] = "KVNSIM 1.0";
} // namespace

ModuleDiscovery::ModuleDiscovery(const DiscoverySettings& settings, ModuleSimulator& simulator,
                                 const SimulatedModule& module, QObject* parent)
    : QObject(parent), settings_(settings), simulator_(simulator), module_(module)
{
    // The fields must hold values before Start sends its first announcement.
    restoreDefaults();
    connect(&socket_, &QUdpSocket::readyRead, this, &ModuleDiscovery::receive);
    // Timed announcements always go to announceTo, while answers to SET go to the sender's
    // address.
    connect(&announcing_, &QTimer::timeout, this, [this] { announce(settings_.announceTo); });
}

void ModuleDiscovery::restoreDefaults()
{
    // Node 12, for example, announces number "12" and DHCP name "KVNSIM12".
    number_ = QByteArray::number(module_.node);
    dhcp_ = "KVNSIM" + number_;
    // A wildcard listen address announces an empty IP field; a specific address announces itself.
    ip_ = settings_.address == "0.0.0.0" ? QByteArray() : settings_.address;
    mask_ = "255.255.255.0";
    // The chained assignment empties all three.
    gateway_ = report1_ = report2_ = "";
}

bool ModuleDiscovery::Start()
{
    const QHostAddress address(QString::fromLatin1(settings_.address));
    // ShareAddress with ReuseAddressHint lets other sockets bind the same address and port; a
    // failed bind leaves discovery off and the caller gets false.
    if (!socket_.bind(address, quint16(settings_.port), QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        Emit("ERROR discovery port " + settings_.address + ":" + QByteArray::number(settings_.port) + ": "
             + socket_.errorString().toLocal8Bit());
        return false;
    }
    Emit("DISCOVERY " + QByteArray::number(module_.node) + " " + settings_.address + ":"
         + QByteArray::number(settings_.port));
    announce(settings_.announceTo);
    announcing_.start(AnnounceEveryMs);
    return true;
}

void ModuleDiscovery::announce(const QByteArray& to)
{
    // Only the node's low byte varies: node 300 ends in ".44", because 300 & 0xFF is 44.
    const QByteArray mac = "0.30.192.16.10." + QByteArray::number(module_.node & 0xFF);
    // Fifteen fields in a fixed order, each announcement with a fresh identifier, two empty fields
    // before the version.
    const QList<QByteArray> fields{"DIS",    QByteArray::number(simulator_.NextId()), number_, module_.serial,
                                   simulator_.Settings().panel, mac, dhcp_, ip_, mask_, gateway_, report1_, report2_,
                                   "",       "",                                       Version};
    const QByteArray plain = fields.join(kvn::Separator);
    // The datagram goes to the same port number the module listens on.
    socket_.writeDatagram(FrameBody(plain), QHostAddress(QString::fromLatin1(to)), quint16(settings_.port));
    Emit("UDPTX " + to + " " + ShowBody(plain));
}

void ModuleDiscovery::receive()
{
    // Drains every waiting datagram, since readyRead may come once for several.
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        // An undecodable datagram gives an empty body, which is logged as BAD with its raw bytes
        // in hex.
        const QByteArray plain = DecodeFramedText(datagram.data());
        const QList<QByteArray> fields = SplitFields(plain);
        // DIS datagrams are dropped before logging, so they never show as UDPRX lines.
        if (fields.value(0) == "DIS")
            continue; // announcements, our own broadcasts among them
        // Going through toIPv4Address shows an IPv4-mapped sender as plain dotted IPv4.
        const QByteArray from = QHostAddress(datagram.senderAddress().toIPv4Address()).toString().toLatin1();
        Emit("UDPRX " + from + " " + (plain.isEmpty() ? "BAD " + Hex(datagram.data()) : ShowBody(plain)));
        // An empty serial field addresses whatever module listens: the
        // restart of a window that never saw our announcement.
        if (fields.value(0) != "SET" || fields.size() < 7 || (!fields[3].isEmpty() && fields[3] != module_.serial))
            continue;
        // Field 5 is the option number and field 6 its value; a non-numeric option reads as 0,
        // which no case in apply takes.
        apply(fields[5].toInt(), fields[6]);
        // The answer carries the changed values and goes out before any restart closes the socket.
        announce(from);
        if (restarting_)
            return restart();
    }
}

// The answer to the restart went out; the module stops announcing and
// starts again as a module on the network.
void ModuleDiscovery::restart()
{
    // The timer stops first so that no announcement is attempted on the closed socket.
    announcing_.stop();
    socket_.close();
    emit Restarted();
}

void ModuleDiscovery::apply(int option, const QByteArray& value)
{
    // Options outside these cases are ignored without a reply line; 6 and 10 both set the first
    // report-to, 7 and 11 the second.
    switch (option) {
    case 1: number_ = value; break;
    case 2: dhcp_ = value; break;
    case 3: ip_ = value; break;
    case 4: mask_ = value; break;
    case 5: gateway_ = value; break;
    case 6: case 10: report1_ = value; break;
    case 7: case 11: report2_ = value; break;
    case 198:
        // Without the confirmation code, 198 and 199 do nothing, though the SET is still answered.
        if (value == DefaultModuleConfirmationCode)
            restoreDefaults();
        break;
    case 199:
        if (value == DefaultModuleConfirmationCode) {
            Emit("RESTART " + QByteArray::number(module_.node));
            // Only marks the restart; receive performs it after the answer has been sent.
            restarting_ = true;
        }
        break;
    default: break;
    }
}

} // namespace kvnmodule
