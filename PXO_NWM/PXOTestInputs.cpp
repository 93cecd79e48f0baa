/*
 * Builds one test input event from the test box's node and input texts and hands the transfer file
 * to the host. Parsing and the press-counter check share one guarded step, so nothing is written
 * when either fails.
 */
#include "PXO_NWM/PXOTestInputs.h"

#include "PXO_NWM/PXONodeTable.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"

#include <array>
#include <limits>

bool RaiseTestInput(const QByteArray& node, const QByteArray& input, bool active, qint16& presses)
{
    const ReportingGuard guard(active ? "cmdOn_Click" : "cmdOff_Click", Container::Form, "frmPXOTestBox", true);
    qint16 nodeNumber = 0;
    qint32 number = 0;
    // A number outside 16 bits, or a press the counter cannot hold, fails
    // here, before anything reaches the transfer file: no record carries
    // another press's input number.
    if (!guard([&] {
            if (presses == std::numeric_limits<qint16>::max())
                rt::Raise(rt::ErrOverflow);
            nodeNumber = rt::CInt(rt::Val(node));
            number = halvex::MakeInputNumber(nodeNumber, 0, rt::CInt(rt::Val(input)), 0);
        }))
        return false;
    // The active bit marks a switch-on; Off sends the same number with the bit clear.
    if (active)
        number = qint32(quint32(number) | halvex::ActiveBit);
    // Every data slot is zero, because a test input carries no values.
    const std::array<qint32, halvex::DatSlots> data{};
    const QByteArray file = GetTransferFile();
    guard([&] {
        halvex::WriteNWMData(file, 1, number, data.data(), halvex::DatSlots, "##TEST", "",
                             NodeTable().GetNodeTextByNode(nodeNumber), active ? -1 : 0);
    });
    guard(SendTransferFile);
    ++presses;
    return true;
}
