#pragma once
// The routing groups: which of the 128 groups take e-mails and how, read
// from the routing list \EmailDat\Email.Dat and the group files
// \EmailDat\Email.001 to \EmailDat\Email.128; and the tests that decide
// whether a group takes an event, whether an address may be used and
// whether a stored flag is set.
#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <memory>

inline constexpr qint16 EmailGroupCount = 128;
inline constexpr int GroupAddressRows = 24;
inline constexpr char EmailListFile[] = "\\EmailDat\\Email.Dat";

// "\EmailDat\Email.007" for group 7.
QByteArray GroupFileName(qint16 group);

class clsEmailGroupData {
public:
    qint16 GroupNumber = 0;
    QByteArray GroupFilter;
    QByteArray GroupName;
    bool InUse = false; // named, enabled and with at least one valid address
    bool LocText = false;
    bool NodeText = false;
    bool HTML = false;
    bool BCC = false;
    bool Reports = false; // history reports only, no event e-mails
};

class clsEmailGroup {
public:
    // Reads one group from the routing files into its record.
    void LoadGroups(qint16 group);

    // The record's values; a group outside 1 to 128 fails with Subscript
    // out of range, a group never loaded answers empty and clear.
    bool InUse(qint16 group);
    bool LocText(qint16 group);
    bool NodeText(qint16 group);
    bool HTML(qint16 group);
    bool BCC(qint16 group);
    QByteArray GroupFilter(qint16 group);
    QByteArray ReportsOnly(qint16 group); // "True" or "False"

private:
    clsEmailGroupData& record(qint16 group);
    std::array<std::unique_ptr<clsEmailGroupData>, EmailGroupCount> groups_;
};

// The program's one set of routing groups.
clsEmailGroup& EmailGroups();

// True when the text passes the group's filter words: words separated by
// ","; "+word" must occur, "-word" must not; when there is any "+" or "-"
// word the plain words play no part, otherwise at least one plain word must
// occur. An empty filter passes every text. Capitals do not count.
bool ValidateAgainstFilter(const QByteArray& text, qint16 group);

// The address rules: exactly one "@" with something before it, no blank,
// no "@." or ".@", a "." from the second character after the "@" on, no
// ".." there, and no "." at the end.
bool IsEmailValid(const QByteArray& address);

// True when the text's leading number is not 0, or the text is exactly "True".
bool IsTrueValue(const QByteArray& text);

// "ADDR007" for ("ADDR", 7).
QByteArray MakeIndexedKey(const QByteArray& prefix, qint16 number);

// Blanks Name, Enabled and Description of the group in the routing list.
void ClearEmailListItem(qint16 group);
