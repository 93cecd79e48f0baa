// libFuzzer target for the KVN frame: whatever a peer sends must decode
// without a crash, and every text the scrambler accepts must come back
// unchanged and never carry a frame byte.
#include "KVN_NWM/protocol/KVNFrame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // As received: a frame or datagram, then its fields.
    const QByteArray plain = DecodeFramedText(input);
    const QList<QByteArray> fields = SplitFields(plain);
    if (fields.join(kvn::Separator) != plain)
        __builtin_trap();
    if (UnscrambleString(input).size() >= input.size() && !input.isEmpty())
        __builtin_trap(); // a plain text is always shorter than its scrambled body

    // As sent: the same bytes taken for a plain body.
    if (IsScramblable(input)) {
        const QByteArray scrambled = ScrambleMessage(input);
        if (UnscrambleString(scrambled) != input)
            __builtin_trap();
        if (scrambled.contains(kvn::STX) || scrambled.contains(kvn::ETX))
            __builtin_trap();
    }
    return 0;
}
