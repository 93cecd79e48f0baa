/*
 * Implements the indexed per-stage properties of a countdown queue entry. Every index is
 * bounds-checked first, and seconds and flash values are stored as decimal text and converted back
 * on each read.
 */
#include "countdown/clsCDQueueType.h"

#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"

namespace {
std::size_t checked(qint16 index, std::size_t size)
{
    // Size 6 accepts 0 to 5; index 6 or -1 raises Subscript out of range.
    if (index < 0 || static_cast<std::size_t>(index) >= size)
        rt::Raise(rt::ErrSubscript);
    return static_cast<std::size_t>(index);
}

qint16 readText(const std::optional<QByteArray>& text)
{
    if (!text)
        rt::Raise(rt::ErrTypeMismatch);
    // The text is parsed as a double, then converted to a 16-bit integer, so stored text "30"
    // reads back as 30.
    return rt::CInt(rt::CDbl(*text));
}
} // namespace

// Decimal text of the event number, so event 42 has the key "42".
QByteArray clsCDQueueType::Key() const { return rt::Str(lEventNumber); }

qint32 clsCDQueueType::DSTBackColour(qint16 index) const { return backColour_[checked(index, 6)]; }
void clsCDQueueType::DSTBackColour(qint16 index, qint32 vNewValue) { backColour_[checked(index, 6)] = vNewValue; }
qint32 clsCDQueueType::DSTTextColour(qint16 index) const { return textColour_[checked(index, 6)]; }
void clsCDQueueType::DSTTextColour(qint16 index, qint32 vNewValue) { textColour_[checked(index, 6)] = vNewValue; }

qint16 clsCDQueueType::DSTSeconds(qint16 index) const { return readText(seconds_[checked(index, 6)]); }
void clsCDQueueType::DSTSeconds(qint16 index, qint16 vNewValue) { seconds_[checked(index, 6)] = rt::Str(vNewValue); }
qint16 clsCDQueueType::DSTFlash(qint16 index) const { return readText(flash_[checked(index, 6)]); }
void clsCDQueueType::DSTFlash(qint16 index, qint16 vNewValue) { flash_[checked(index, 6)] = rt::Str(vNewValue); }

QByteArray clsCDQueueType::DSTHeader(qint16 index) const { return header_[checked(index, 2)]; }
void clsCDQueueType::DSTHeader(qint16 index, const QByteArray& vNewValue) { header_[checked(index, 2)] = vNewValue; }
