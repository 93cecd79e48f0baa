/*
 * Builds a test input's number from node, loop and input texts and writes two records for it into
 * one transfer file, then hands that file to the host.
 */
#include "KVN_NWM/KVNTestInputs.h"

#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Numeric.h"

#include <array>

bool RaiseTestInput(const QByteArray& node, const QByteArray& loop, const QByteArray& input, qint32 inputType,
                    bool active)
{
    const ReportingGuard guard(active ? "cmdOn_Click" : "cmdOFF_Click", Container::Form, "frmKVNTestBox");
    qint32 number = 0;
    // A text outside 16 bits or a part an input number cannot hold fails
    // here, before anything reaches the transfer file.
    if (!guard([&] {
            number = halvex::MakeInputNumber(rt::CInt(rt::Val(node)), rt::CInt(rt::Val(loop)),
                                             rt::CInt(rt::Val(input)), inputType);
        }))
        return false;
    if (active)
        number = qint32(quint32(number) | halvex::ActiveBit);
    // Active writes state -1 and cleared writes 0; both records carry zeroed data slots.
    const qint32 state = active ? -1 : 0;
    const std::array<qint32, halvex::DatSlots> data{};
    const QByteArray file = GetTransferFile();
    // Failures of these writes or of the hand-over do not change the result, which is true once
    // the number is formed.
    guard([&] { halvex::WriteNWMData(file, 1, number, data.data(), halvex::DatSlots, "##TEST", "", "", state); });
    guard([&] {
        halvex::WriteNWMData(file, 2, number, data.data(), halvex::DatSlots, "##TEST1", "##TEST2", "##TEST3", state);
    });
    guard(SendTransferFile);
    return true;
}
