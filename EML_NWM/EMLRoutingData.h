#pragma once
// The routing files as the routing list and the group editor edit them:
// one group's line of the routing list \EmailDat\Email.Dat (name,
// description, enabled) and its group file \EmailDat\Email.nnn (options
// and 24 address rows); and the test event of the routing list. Every
// change is written at once and the group reloaded for sending.
#include "EML_NWM/clsEmailGroup.h"

#include <QByteArray>
#include <QDateTime>
#include <array>

// A group's entry in the routing list, as the file holds it.
struct EmailListItem {
    QByteArray Name, Description, Enabled;
};
// The entry; a group without a name shows no Enabled.
EmailListItem LoadEmailListItem(qint16 group);
void SaveEmailListItem(qint16 group, const EmailListItem& item);
// The operator set or cleared the Enabled box: a group without a name
// cannot be enabled. Written and reloaded at once. The stored text.
QByteArray SetGroupEnabled(qint16 group, bool enabled);
// The editor saved the group: its name and description go into the list,
// a group named for the first time starts enabled, and it is reloaded.
void GroupEdited(qint16 group);
// The group's list entry blanked, its file deleted, and out of use.
void DeleteGroup(qint16 group);

// A group file as the editor shows it.
struct RoutingGroupFile {
    QByteArray Name, Description, Filter;
    bool LocText = false, NodeText = false, HTML = true, BCC = false, Reports = false;
    std::array<QByteArray, GroupAddressRows> Addresses, Pins;
};
// The group file; one without a name opens as a new group. A flag is read
// as the sending reads it, so "True" shows set.
RoutingGroupFile LoadRoutingGroup(qint16 group);
// False (nothing written) when the name is blank; flags as 0 or 1, rows
// where they stand, without blanks at both ends.
bool SaveRoutingGroup(qint16 group, const RoutingGroupFile& file);

// A typed text fit for a routing file: no control characters (so no line
// break) and no backslash. Letters of the code page above 127 stay.
QByteArray TidyText(const QByteArray& text);
// A PIN cell after editing: the whole number as five digits ("7" gives
// "00007", "123456" "12345"); empty when it is 0 or no number.
QByteArray FixPin(const QByteArray& text);
// Empty or valid addresses show white; others red.
bool AddressLooksValid(const QByteArray& address);

// The routing list's test event: the text as the event, "FIRE" in it
// white on red, else "Fault" black on yellow, else black on cyan.
QByteArray TestMessageRecord(const QByteArray& text, const QDateTime& now);
