#pragma once
// Text and lookup routines the network managers share: message identifiers,
// a pause that keeps the event loop running, input-number and address
// texts, and the tables of edition titles and last node numbers.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Module-level state of these routines, one per program.
struct NwmSubsState {
    qint16 messageCounter = 0; // last identifier handed out; 0 before the first
};
NwmSubsState& NwmSubs();

// "" when the count is 1, else "s".
QByteArray PluralSuffix(double count);

// "33-2-17", or "33-2-17/4" with the input type.
QByteArray FormatInputNumber(qint32 inputNumber, bool withType);

// Only the printable characters (codes 32 to 126) of the text.
QByteArray MakeStringSafe(const QByteArray& text);

// True for four "."-separated decimal numbers from 0 to 255, each of one
// to three digits ("192.168.001.010" too) and nothing else: no sign, blank
// or empty part.
bool IsItDotNotation(const QByteArray& text);

// The next message identifier: 1 to LastMessageID, then 1 again.
inline constexpr qint16 LastMessageID = 32000;
qint16 GetMessageID();

// Pauses for about ms milliseconds in 10 ms steps (ms / 10, halves to even),
// letting pending events run before and after each step.
void Wait(qint32 ms);

// Product title of the host edition an OEM code stands for.
QByteArray GetEditionTitle(qint16 oemCode);

// Last node number of a program type (255 for Brennor's 702); 0 if unknown.
qint32 GetLastNode(qint16 typeCode);

// Deletes the file at a full path (backslashes allowed, name found whatever
// its case) when it exists; a missing file and any failure are ignored.
void DeleteFileIfExists(const QByteArray& fullPath);
