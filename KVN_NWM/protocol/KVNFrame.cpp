#include "KVN_NWM/protocol/KVNFrame.h"

#include "common/ErrorHandling.h"
#include "platform/runtime/RuntimeError.h"

#include <algorithm>

namespace {

int code(char c) { return static_cast<unsigned char>(c); }

// The running sum of the check: an addition that would pass 32,767 is
// skipped, so both ends agree on long texts of high codes.
qint16 runningSum(const QByteArray& text)
{
    qint16 sum = 0;
    for (char c : text) {
        if (sum + code(c) <= 32767)
            sum = static_cast<qint16>(sum + code(c));
    }
    return sum;
}

char checkFromSum(qint16 sum) { return static_cast<char>(kvn::Scrambler::CheckOffset + sum % kvn::Scrambler::CheckModulus); }

// Index in the plain text of the first byte the scrambler would leave out, -1 when none.
qsizetype firstLostByte(const QByteArray& plain)
{
    const qsizetype n = plain.size();
    for (qsizetype k = 0; k < n; ++k) {
        if (code(plain[k]) + kvn::PositionShift(int(n - k)) > 255)
            return k;
    }
    return -1;
}

} // namespace

QList<QByteArray> SplitFields(const QByteArray& plain)
{
    if (plain.isEmpty())
        return {};
    // As QByteArray::split cuts them, into a list made once at its size:
    // every frame received is split.
    QList<QByteArray> fields;
    fields.reserve(plain.count(kvn::Separator) + 1);
    qsizetype start = 0;
    for (qsizetype end; (end = plain.indexOf(kvn::Separator, start)) != -1; start = end + 1)
        fields.append(plain.mid(start, end - start));
    fields.append(plain.mid(start));
    return fields;
}

char CheckCharacter(const QByteArray& plain) { return checkFromSum(runningSum(plain)); }

namespace {
// Writes the scrambled text, the plain text read from its end, and its
// check character at out (room for one byte more than the plain text);
// returns the bytes written. Written in place: a frame is scrambled for
// every reply.
qsizetype scrambleInto(const QByteArray& plain, char* out)
{
    const qsizetype n = plain.size();
    char* next = out;
    for (qsizetype i = 1; i <= n; ++i) {
        const int shifted = code(plain[n - i]) + kvn::PositionShift(int(i));
        if (shifted <= 255)
            *next++ = static_cast<char>(shifted);
    }
    *next++ = CheckCharacter(plain);
    return next - out;
}
} // namespace

QByteArray ScrambleMessage(const QByteArray& plain)
{
    if (plain.isEmpty())
        return {};
    QByteArray out(plain.size() + 1, Qt::Uninitialized);
    out.truncate(scrambleInto(plain, out.data()));
    return out;
}

QByteArray UnscrambleString(const QByteArray& scrambled)
{
    const qsizetype n = scrambled.size() - 1;
    if (n <= 0)
        return {};
    const char received = scrambled[n];
    // Written in place: every frame received is unscrambled.
    QByteArray out(n, Qt::Uninitialized);
    char* next = out.data();
    for (qsizetype i = 1; i <= n; ++i) {
        const int unshifted = code(scrambled[i - 1]) - kvn::PositionShift(int(i));
        if (unshifted >= 0)
            *next++ = static_cast<char>(unshifted);
    }
    out.truncate(next - out.constData());
    std::reverse(out.begin(), out.end());
    if (CheckCharacter(out) != received)
        return {};
    return out;
}

bool IsScramblable(const QByteArray& plain) { return firstLostByte(plain) < 0; }

QByteArray FrameBody(const QByteArray& plain)
{
    if (plain.isEmpty())
        return QByteArray(1, kvn::STX) + kvn::ETX;
    QByteArray body(plain.size() + 3, Qt::Uninitialized);
    char* data = body.data();
    data[0] = kvn::STX;
    const qsizetype scrambled = scrambleInto(plain, data + 1);
    data[scrambled + 1] = kvn::ETX;
    body.truncate(scrambled + 2);
    return body;
}

QByteArray DecodeFramedText(const QByteArray& framed)
{
    QByteArray body = framed;
    body.removeIf([](char c) { return c == kvn::STX || c == kvn::ETX; });
    return UnscrambleString(body);
}

QByteArray MakeNewMessage(const QByteArray& messageType, qint16 messageId, qint32 node, const QByteArray& serial,
                          const QByteArray& data)
{
    QByteArray frame;
    const ReportingGuard guard("MakeNewMessage", Container::Module, "KVNNetManagerSubs");
    guard([&] {
        const char sep = kvn::Separator;
        const QByteArray plain = messageType + sep + QByteArray::number(messageId) + sep + QByteArray::number(node)
            + sep + serial + sep + sep + data;
        const qsizetype lost = firstLostByte(plain);
        if (lost >= 0) {
            rt::Raise(rt::ErrInvalidCall, "byte " + QByteArray::number(code(plain[lost])) + " at position "
                                              + QByteArray::number(lost + 1) + " of a " + messageType
                                              + " frame for node " + QByteArray::number(node)
                                              + " cannot be scrambled; frame not built");
        }
        frame = FrameBody(plain);
    });
    return frame;
}
