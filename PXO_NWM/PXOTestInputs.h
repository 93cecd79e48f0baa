#pragma once
// Test inputs of Tandrel's test box: a node's input switched on or off for
// the host without any node, written into the current transfer file as a
// node's input event is ("##TEST", with the node's location text).
#include <QByteArray>
#include <QtGlobal>

// Writes the input record for node and input (texts read as 16-bit
// numbers; the node goes in without the base address), active or cleared,
// hands the file to the host and counts the press. Nothing is written,
// and an error line says why, for a number outside 16 bits or a press
// beyond the counter's 32767.
bool RaiseTestInput(const QByteArray& node, const QByteArray& input, bool active, qint16& presses);
