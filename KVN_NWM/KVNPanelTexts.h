#pragma once
// The words the host and the windows show for what KVN modules report:
// panel type names, device texts and zone labels; and text wrapping for
// message boxes.
#include <QByteArray>
#include <QtGlobal>

// Display name of a panel type code (exact match); "?" for any other.
QByteArray GetPanelTypeName(const QByteArray& code);

// Device text of a device-type number: the generic table below 200, the
// panel's own table ("HV", "GE", "DN") from 200 on; "" when none.
QByteArray GetDeviceType(qint16 deviceType, const QByteArray& panelCode);

// "ZI" panels: for input type 15 the panel status text of the status
// number, else the device text of the device-type number.
QByteArray GetZitonDeviceType(qint16 deviceType, qint16 inputType, qint16 status);

// "007 - <text>" from the node's zone text file when it has one, else
// "Zone 007" while the ZoneTexts setting is on; "" for zone 0 or below.
QByteArray GetZoneText(qint16 node, qint16 zone);

// Breaks the text at spaces (each chosen space becomes CR LF) so that no
// line is longer than width unless one word is; widths outside 10 to 255
// leave the text as it is.
QByteArray WrapText(const QByteArray& text, qint16 width);
