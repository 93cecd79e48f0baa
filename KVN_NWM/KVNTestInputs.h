#pragma once
// Test inputs of the test box: an input of Brennor switched on or off for
// the host without any module, written into the current transfer file as
// module events are, and the report of them when the test box closes.
#include <QByteArray>
#include <QtGlobal>

// Writes the input's state record and its text record ("##TEST") for
// node, loop and input (texts read as 16-bit numbers; the node goes in
// without the base address) and input type, active or cleared, and hands
// the file to the host. False, with an error line and nothing written,
// when a part is outside what an input number can hold.
bool RaiseTestInput(const QByteArray& node, const QByteArray& loop, const QByteArray& input, qint32 inputType,
                    bool active);
