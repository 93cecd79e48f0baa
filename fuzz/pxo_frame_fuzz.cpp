// libFuzzer target for PXO frames: whatever a node sends, however the bytes
// are cut into reads, the same frames come out, each STX to ETX with
// neither inside and within the bound; every frame's type, fields and
// acknowledgement are read without harm; and a frame made from a body
// comes back as that body.
#include "PXO_NWM/PXOFrame.h"

#include <cstddef>
#include <cstdint>

namespace {

QList<QByteArray> FramesAsReceived(const QByteArray& bytes, qsizetype readSize, int& overflowed)
{
    pxo::FrameAssembler assembler;
    QList<QByteArray> frames;
    for (qsizetype pos = 0; pos < bytes.size(); pos += readSize)
        frames += assembler.Feed(bytes.mid(pos, readSize));
    overflowed = assembler.Overflowed();
    return frames;
}

void CheckFrame(const QByteArray& frame)
{
    if (frame.size() < 2 || frame.front() != pxo::STX || frame.back() != pxo::ETX ||
        frame.count(pxo::STX) != 1 || frame.count(pxo::ETX) != 1 || frame.size() > pxo::FrameAssembler::MaxFrame)
        __builtin_trap();
    if (pxo::FrameType(frame).size() > 3)
        __builtin_trap();
    for (int position = 1; position <= frame.size() + 2; ++position) {
        const qint32 value = pxo::FieldValue(frame, position);
        if (value < -999 || value > 999)
            __builtin_trap(); // three characters hold no more
    }
    const QByteArray ack = pxo::MakeAcknowledgement(frame);
    if (ack.front() != pxo::STX || !ack.endsWith(QByteArray("ACK") + pxo::ETX) || ack.count(pxo::ETX) != 1 ||
        ack.count(pxo::STX) != 1)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype readSize = input.isEmpty() ? 1 : 1 + static_cast<uint8_t>(input.back()) % 64;
    int overflowedWhole = 0, overflowedCut = 0;
    const QList<QByteArray> whole = FramesAsReceived(input, input.size() + 1, overflowedWhole);
    if (FramesAsReceived(input, readSize, overflowedCut) != whole || overflowedCut != overflowedWhole)
        __builtin_trap();
    for (const QByteArray& frame : whole)
        CheckFrame(frame);

    // As sent: the input as a body, when it holds no frame byte.
    if (!input.contains(pxo::STX) && !input.contains(pxo::ETX)) {
        const QByteArray made = pxo::MakeNewMessage(input, 12345);
        int overflowed = 0;
        const QList<QByteArray> back = FramesAsReceived(made, made.size(), overflowed);
        if (made.size() <= pxo::FrameAssembler::MaxFrame &&
            (back != QList<QByteArray>{made} || made.mid(11, input.size()) != input ||
             (input.size() >= 3 && pxo::FrameType(made) != input.left(3))))
            __builtin_trap();
    }
    return 0;
}
