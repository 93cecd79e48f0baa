#pragma once
// Text routines of the classic runtime on the system's 8-bit Windows-1252
// texts.
#include <QByteArray>

namespace rt {

// The text in capitals as Windows-1252 has them: a-z, the accented small
// letters (0xE0-0xFE but the division sign 0xF7), and š œ ž ÿ.
QByteArray UCase(const QByteArray& text);

} // namespace rt
