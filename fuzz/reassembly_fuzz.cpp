// libFuzzer target for a module connection's frame reassembly: whatever a
// peer sends, however the bytes are cut into reads, the reassembler keeps
// its bounds; and every complete frame among other bytes comes out whole
// and unscrambles to the text that was framed, in order.
//
// Input: alternately a run of bytes sent between frames and a frame's
// plain text, each ended by a backslash and any other byte (a doubled
// backslash stands for one); the last byte seeds the cutting into reads.
#include "KVN_NWM/protocol/FrameReassembler.h"
#include "KVN_NWM/protocol/KVNFrame.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <random>
#include <string>

namespace {

// Plain texts short enough that their scrambled body fits the buffer.
constexpr size_t LongestPlain = 1024;

// Cuts the bytes into reads of 1 to 64 bytes, as TCP may deliver them.
QList<QByteArray> Reads(const QByteArray& bytes, uint8_t seed)
{
    std::minstd_rand random(seed + 1);
    QList<QByteArray> reads;
    for (qsizetype pos = 0; pos < bytes.size();) {
        const qsizetype size = seed == 0 ? bytes.size() : 1 + static_cast<qsizetype>(random() % 64);
        reads.append(bytes.mid(pos, size));
        pos += size;
    }
    return reads;
}

QList<FrameReassembler::Piece> FeedAll(FrameReassembler& reassembler, const QList<QByteArray>& reads)
{
    QList<FrameReassembler::Piece> all;
    for (const QByteArray& read : reads) {
        const QList<FrameReassembler::Piece> pieces = reassembler.Feed(read);
        for (const FrameReassembler::Piece& piece : pieces) {
            if (piece.kind == FrameReassembler::Piece::Banner && read.startsWith(kvn::STX))
                __builtin_trap(); // only a read that does not start a frame may ask
            if (piece.body.contains(kvn::STX) || piece.body.contains(kvn::ETX))
                __builtin_trap();
        }
        if (reassembler.Buffer().size() > FrameReassembler::MaxBuffer)
            __builtin_trap();
        all += pieces;
    }
    return all;
}

// Any bytes at all: bounds kept, every frame body unscrambles without harm.
void CheckAnyBytes(const QByteArray& bytes, uint8_t seed)
{
    FrameReassembler reassembler;
    for (const FrameReassembler::Piece& piece : FeedAll(reassembler, Reads(bytes, seed))) {
        if (piece.kind != FrameReassembler::Piece::Frame)
            continue;
        if (UnscrambleString(piece.body).size() >= qMax(piece.body.size(), qsizetype(1)))
            __builtin_trap(); // a plain text is always shorter than its body
    }
}

// Frames among other bytes: each one framed is received, whole and in order.
void CheckFramesSurvive(FuzzedDataProvider& input, uint8_t seed)
{
    QByteArray stream;
    QList<QByteArray> sent;
    while (input.remaining_bytes() > 0) {
        QByteArray between = QByteArray::fromStdString(input.ConsumeRandomLengthString(LongestPlain));
        between.replace(kvn::STX, "").replace(kvn::ETX, "");
        stream += between;
        const QByteArray plain = QByteArray::fromStdString(input.ConsumeRandomLengthString(LongestPlain));
        if (plain.isEmpty() || !IsScramblable(plain))
            continue;
        stream += FrameBody(plain);
        sent.append(plain);
    }

    FrameReassembler reassembler;
    QList<QByteArray> received;
    for (const FrameReassembler::Piece& piece : FeedAll(reassembler, Reads(stream, seed))) {
        if (piece.kind == FrameReassembler::Piece::Frame)
            received.append(UnscrambleString(piece.body));
    }
    if (received != sent)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t seed = input.ConsumeIntegral<uint8_t>();
    CheckAnyBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), seed);
    CheckFramesSurvive(input, seed);
    return 0;
}
