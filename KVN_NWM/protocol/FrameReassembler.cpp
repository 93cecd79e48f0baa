#include "KVN_NWM/protocol/FrameReassembler.h"

#include "KVN_NWM/protocol/KVNFrame.h"

namespace {
const QByteArray WhoAsks = "WHO???";
}

QList<FrameReassembler::Piece> FrameReassembler::Feed(const QByteArray& chunk)
{
    QList<Piece> pieces;
    const bool mayAskWho = !chunk.startsWith(kvn::STX);
    for (const char c : chunk) {
        if (c == kvn::STX) {
            buffer_.clear();
            inFrame_ = true;
        } else if (c == kvn::ETX) {
            pieces.append(Piece{Piece::Frame, buffer_});
            buffer_.clear();
            inFrame_ = false;
        } else {
            buffer_ += c;
            if (buffer_.size() > MaxBuffer) {
                pieces.append(Piece{Piece::Overflow, {}});
                buffer_.clear();
                inFrame_ = false;
            }
            // Checked at every byte, so the text can only have just arrived
            // at the end. Inside a frame the scrambled body may spell it too:
            // that is frame data, never a request.
            if (mayAskWho && !inFrame_ && buffer_.endsWith(WhoAsks)) {
                pieces.append(Piece{Piece::Banner, {}});
                buffer_.clear();
            }
        }
    }
    return pieces;
}
