#pragma once
// Cuts the bytes of one KVN connection into frames (Brennor's module
// connections, and the module simulator's). After an STX the bytes
// collect until the ETX that ends the frame; bytes before an STX are
// dropped by it. The buffer never holds more than MaxBuffer bytes: the
// byte that would pass it empties the buffer. A chunk that does not begin
// with STX and brings "WHO???" outside a frame asks for the
// identification banner.
#include <QByteArray>
#include <QList>

class FrameReassembler {
public:
    static constexpr qsizetype MaxBuffer = 4096;

    struct Piece {
        enum Kind { Frame, Banner, Overflow };
        Kind kind;
        QByteArray body; // Frame: the scrambled body between STX and ETX
    };

    // What the chunk completes, in order.
    QList<Piece> Feed(const QByteArray& chunk);
    const QByteArray& Buffer() const { return buffer_; }

private:
    QByteArray buffer_;
    bool inFrame_ = false; // an STX has come and its ETX not yet
};
