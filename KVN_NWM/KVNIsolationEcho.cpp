#include "KVN_NWM/KVNIsolationEcho.h"

#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/halvex/Halvex.h"

#include <array>

namespace {
constexpr qint32 DisablementType = 4;
constexpr qint16 StatIsolationsEchoed = 20;
}

bool EchoIsolation(qint16 node, qint16 loop, qint16 device, bool isolate)
{
    const ReportingGuard guard("EchoIsolation", Container::Module, "KVNNetManagerSubs", true);
    QByteArray file;
    guard([&] { file = GetTransferFile(); });
    LogMyStuff("EchoIsolation ", false);
    LogMyStuff("Panel ID " + QByteArray::number(node), false);
    LogMyStuff("Loop ID " + QByteArray::number(loop), false);
    LogMyStuff("Device " + QByteArray::number(device), false);
    LogMyStuff(QByteArray("Isolate ") + (isolate ? "True" : "False"), false);
    if (node == 0)
        return false;
    // Both records carry the device's disablement input as the host numbers
    // it; only the input-state record marks the active state.
    qint32 input = 0;
    if (!guard([&] { input = HostInputNumber(node, loop, device, DisablementType); }))
        return false;
    const qint32 state = isolate ? -1 : 0;
    const std::array<qint32, halvex::DatSlots> data{};
    const qint32 stateInput = isolate ? qint32(quint32(input) | halvex::ActiveBit) : input;
    const bool first =
        guard([&] { halvex::WriteNWMData(file, 1, stateInput, data.data(), halvex::DatSlots, "", "", "", state); });
    const bool second =
        guard([&] { halvex::WriteNWMData(file, 2, input, data.data(), halvex::DatSlots, "", "", "", state); });
    guard([] { SendTransferFile(); });
    return first && second;
}

void EchoTakenCommand(const IsolationEcho& echo)
{
    const bool written = EchoIsolation(echo.node, echo.loop, echo.device, echo.isolate);
    if (echo.counted && written)
        Stats().IncreaseStat(StatIsolationsEchoed);
    // Only an enable the host was told of may keep the panel's own report
    // of it from the host; without the echo that report is the host's news.
    if (echo.isolate)
        ForgetPanelEnable(echo.node, echo.loop, echo.device);
    else if (written)
        ExpectPanelEnable(echo.node, echo.loop, echo.device);
}

void LogNodeToHost(const QByteArray& text, qint32 node)
{
    halvex::LogMessageToZEK1(9, 0, "KVN Node " + QByteArray::number(node) + " " + text, GetTransferFile(),
                             HostLink().OperatorHandle);
}
