// libFuzzer target for UDP discovery datagrams: whatever a module (or
// anyone on the network) announces, the session shows it without a crash,
// a datagram refreshes a node only when it carries that node's serial
// number, and adding the shown module never touches a node outside the
// table.
//
// Input: datagrams, one per line; each is taken as sent (framed and
// scrambled) when it decodes, and as its plain text otherwise.
#include "FuzzProgram.h"

#include "KVN_NWM/KVNDiscovery.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/registry/clsKVN.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int Nodes = 16;
constexpr int MostDatagrams = 8;
const QDateTime NeverHeard(QDate(2000, 1, 1), QTime(0, 0));

const FuzzProgram& Scratch()
{
    static const FuzzProgram program(BrennorProgram(false));
    return program;
}

// Node 3 is a module with a serial number, node 4 one that never gave it.
void FreshRegistry()
{
    KVN() = clsKVN{};
    KVN().SetNodesArraySize(Nodes);
    KVN().NodeName(3, "node 3");
    KVN().SerialNumber(3, "QX0003");
    KVN().NodeName(4, "node 4");
    for (qint32 node : {3, 4})
        KVN().LastRXTime(node, NeverHeard);
    WindowFlags() = KVNWindowFlags{};
}

// The serial number field of a datagram, as the session splits it.
QByteArray SerialOf(const QByteArray& plain)
{
    const QByteArrayList fields = SplitFields(plain);
    return fields.size() > 3 ? fields[3] : QByteArray();
}

void Receive(KVNDiscovery& discovery, const QByteArray& datagram)
{
    const QByteArray framed = DecodeFramedText(datagram);
    const QByteArray plain = framed.isEmpty() ? datagram : framed;
    const QDateTime heard3 = KVN().LastRXTime(3);
    discovery.ParseUDPDiscovery(plain, "192.0.2.1");
    // Only node 3's own serial number may refresh node 3.
    if (KVN().LastRXTime(3) != heard3 && SerialOf(plain) != "QX0003")
        __builtin_trap();
    if (KVN().MaxNodes() != Nodes)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzProgram& program = Scratch();
    program.Clear();
    FreshRegistry();
    {
        KVNDiscovery discovery;
        const QByteArrayList datagrams =
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
        for (qsizetype i = 0; i < datagrams.size() && i < MostDatagrams; ++i)
            Receive(discovery, datagrams[i]);

        // What the operator may do with what was shown.
        QByteArray caption;
        discovery.EndEdit(KVNDiscovery::DhcpName, discovery.Value(KVNDiscovery::DhcpName));
        if (discovery.ModuleShown() && discovery.AddRefusal(caption).isEmpty()) {
            discovery.AddQuestion();
            discovery.AddModule();
        } else {
            discovery.CloseWithoutAdding();
        }
        if (KVN().MaxNodes() != Nodes)
            __builtin_trap();
        discovery.Finish();
    }
    if (WindowFlags().DiscoveryWindowOpen)
        __builtin_trap();
    return 0;
}
