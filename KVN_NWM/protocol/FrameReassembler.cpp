#include "KVN_NWM/protocol/FrameReassembler.h"

#include "KVN_NWM/protocol/KVNFrame.h"

namespace {
const QByteArray WhoAsks = "WHO???";
}

QList<FrameReassembler::Piece> FrameReassembler::Feed(const QByteArray& chunk)
{
    QList<Piece> pieces;
    const bool mayAskWho = !chunk.startsWith(kvn::STX);
    const auto keepWithinLimit = [&] {
        if (buffer_.size() > MaxBuffer) {
            pieces.append(Piece{Piece::Overflow, {}});
            buffer_.clear();
            inFrame_ = false;
        }
    };
    const qsizetype size = chunk.size();
    for (qsizetype at = 0; at < size; ++at) {
        const char c = chunk[at];
        if (c == kvn::STX) {
            buffer_.clear();
            inFrame_ = true;
        } else if (c == kvn::ETX) {
            pieces.append(Piece{Piece::Frame, buffer_});
            buffer_.clear();
            inFrame_ = false;
        } else if (inFrame_) {
            // Inside a frame only the length is watched (the scrambled body
            // may spell the request too: that is frame data, never a
            // request), so the bytes up to the next STX or ETX, or up to one
            // past the limit, are taken at once.
            const qsizetype room = MaxBuffer + 1 - buffer_.size();
            qsizetype end = at;
            while (end < size && end - at < room && chunk[end] != kvn::STX && chunk[end] != kvn::ETX)
                ++end;
            buffer_.append(chunk.constData() + at, end - at);
            at = end - 1;
            keepWithinLimit();
        } else {
            buffer_ += c;
            keepWithinLimit();
            // Checked at every byte, so the text can only have just arrived
            // at the end.
            if (mayAskWho && buffer_.endsWith(WhoAsks)) {
                pieces.append(Piece{Piece::Banner, {}});
                buffer_.clear();
            }
        }
    }
    return pieces;
}
