/*
 * Reads and writes the routing list file and the per-group files for the routing list and the
 * group editor, and provides the pure helpers those windows use on cell text and on the test
 * event. Each read or write runs as a step of a ReportingGuard that carries the procedure and form
 * or module name used for error reports. Every list action (enable, edit, delete) ends with
 * EmailGroups().LoadGroups(group) after its writes, so sending works from what was just stored.
 * Group files are found through GroupFileName, and their flags are written as 0 or 1.
 */
#include "EML_NWM/EMLRoutingData.h"

#include "EML_NWM/clsEmailQ.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/Text.h"

#include <cmath>

namespace {
// The routing list holds one INI section per group, named by its number: group 12 uses section
// "12".
QByteArray section(qint16 group) { return QByteArray::number(group); }

// A key of the [Options] section of the group's own file, empty when missing.
QByteArray option(qint16 group, const char* key)
{
    return ReadFromIniFile("Options", key, "", GroupFileName(group));
}

// Every routing list action reports its errors under the routing list form.
ReportingGuard listGuard(const char* procedure)
{
    return ReportingGuard(procedure, Container::Form, "frmEMLRoutingList", true);
}
} // namespace

EmailListItem LoadEmailListItem(qint16 group)
{
    EmailListItem item;
    const ReportingGuard step("LoadEmailListItem", Container::Module, "EMLDataSubs", true);
    step([&] { item.Name = ReadFromIniFile(section(group), "Name", "", EmailListFile); });
    step([&] { item.Description = ReadFromIniFile(section(group), "Description", "", EmailListFile); });
    step([&] { item.Enabled = ReadFromIniFile(section(group), "Enabled", "", EmailListFile); });
    // An unused slot shows no enabled state whatever the file holds for it.
    if (item.Name.isEmpty())
        item.Enabled.clear();
    return item;
}

void SaveEmailListItem(qint16 group, const EmailListItem& item)
{
    WriteToIniFile(section(group), "Name", item.Name, EmailListFile);
    WriteToIniFile(section(group), "Description", item.Description, EmailListFile);
    WriteToIniFile(section(group), "Enabled", item.Enabled, EmailListFile);
}

QByteArray SetGroupEnabled(qint16 group, bool enabled)
{
    EmailListItem item = LoadEmailListItem(group);
    // A group with no name is stored with an empty Enabled whatever the operator asked, so ticking
    // a blank row writes and returns "" for the caller to show.
    item.Enabled = item.Name.isEmpty() ? QByteArray() : QByteArray(enabled ? "True" : "False");
    const ReportingGuard step = listGuard("vsfRouting_AfterEdit");
    step([&] { SaveEmailListItem(group, item); });
    // The reload comes after the save so sending picks up the new flag and not the old one.
    step([&] { EmailGroups().LoadGroups(group); });
    return item.Enabled;
}

void GroupEdited(qint16 group)
{
    const ReportingGuard step = listGuard("cmdEdit_Click");
    EmailListItem item = LoadEmailListItem(group);
    // Taken from the list before the editor's name is copied in, so only the first naming sets
    // Enabled to "True"; a group that was already named keeps its state.
    const bool named = !item.Name.isEmpty();
    step([&] {
        item.Name = option(group, "Name");
        item.Description = option(group, "Description");
    });
    if (!named)
        item.Enabled = "True";
    step([&] { SaveEmailListItem(group, item); });
    step([&] { EmailGroups().LoadGroups(group); });
}

void DeleteGroup(qint16 group)
{
    const ReportingGuard step = listGuard("cmdDelete_Click");
    // The list entry is blanked before the file is deleted, and the reload comes last so the group
    // is no longer used for sending.
    step([&] { ClearEmailListItem(group); });
    step([&] { rt::DeleteFileIfExists(rt::ResolvePath(GroupFileName(group))); });
    step([&] { EmailGroups().LoadGroups(group); });
}

RoutingGroupFile LoadRoutingGroup(qint16 group)
{
    RoutingGroupFile f;
    const ReportingGuard step("Form_Load", Container::Form, "frmEMLRoutingEditor", true);
    step([&] { f.Name = option(group, "Name"); });
    // A blank or whitespace-only name opens a new group: every other field keeps its default (HTML
    // set, other flags clear, rows empty).
    if (f.Name.trimmed().isEmpty())
        return f;
    step([&] {
        f.Description = option(group, "Description");
        f.Filter = option(group, "Filter");
    });
    const std::pair<const char*, bool*> flags[] = {
        {"LocText", &f.LocText}, {"NodeText", &f.NodeText}, {"HTML", &f.HTML}, {"BCC", &f.BCC}, {"Reports", &f.Reports}};
    for (const auto& flag : flags)
        step([&] { *flag.second = IsTrueValue(option(group, flag.first)); });
    // Row n of the file lands at index n-1 of both arrays, for rows 1 to GroupAddressRows.
    for (qint16 row = 1; row <= GroupAddressRows; ++row)
        step([&] {
            f.Addresses[size_t(row - 1)] = ReadFromIniFile("Email", MakeIndexedKey("ADDR", row), "", GroupFileName(group));
            f.Pins[size_t(row - 1)] = ReadFromIniFile("Email", MakeIndexedKey("PIN", row), "", GroupFileName(group));
        });
    return f;
}

bool SaveRoutingGroup(qint16 group, const RoutingGroupFile& f)
{
    // Checked before the guard is made, so a blank name returns with no error report and no
    // partial file.
    if (f.Name.trimmed().isEmpty())
        return false;
    const ReportingGuard step("cmdSave_Click", Container::Form, "frmEMLRoutingEditor", true);
    const QByteArray file = GroupFileName(group);
    // The file name is worked out once, and each key is written as its own step against it.
    auto write = [&](const char* sectionName, const QByteArray& key, const QByteArray& value) {
        step([&] { WriteToIniFile(sectionName, key, value, file); });
    };
    write("Options", "Name", f.Name);
    write("Options", "Description", f.Description);
    write("Options", "Filter", f.Filter);
    for (const auto& [key, value] : {std::pair<const char*, bool>{"LocText", f.LocText}, {"NodeText", f.NodeText},
                                     {"HTML", f.HTML}, {"BCC", f.BCC}, {"Reports", f.Reports}})
        write("Options", key, value ? "1" : "0");
    for (qint16 row = 1; row <= GroupAddressRows; ++row) {
        // Empty rows are still written as empty keys, so a row the operator cleared overwrites the
        // old address or PIN.
        write("Email", MakeIndexedKey("ADDR", row), f.Addresses[size_t(row - 1)].trimmed());
        write("Email", MakeIndexedKey("PIN", row), f.Pins[size_t(row - 1)].trimmed());
    }
    return true;
}

QByteArray TidyText(const QByteArray& text)
{
    QByteArray out;
    // Bytes are compared unsigned, so code-page letters 128 to 255 pass while 0 to 31, 127 and
    // backslash are dropped: "A\tB\\C" gives "ABC".
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != '\\' && c != 127)
            out += c;
    return out;
}

QByteArray FixPin(const QByteArray& text)
{
    // The number is rounded half to even and then made positive: "-7" gives "00007", "2.5" gives 2
    // and so "00002", and "-0.4" rounds to 0 and gives empty.
    const double number = std::abs(rt::RoundHalfEven(rt::Val(text)));
    if (number == 0 || !std::isfinite(number))
        return {};
    // Capped at 9e15 so it fits a qint64; padded on the left to five digits and cut to the first
    // five.
    const QByteArray digits = QByteArray::number(qint64(std::min(number, 9e15)));
    return digits.rightJustified(5, '0').left(5);
}

// A blank row counts as valid because empty address rows are allowed.
bool AddressLooksValid(const QByteArray& address) { return address.trimmed().isEmpty() || IsEmailValid(address); }

QByteArray TestMessageRecord(const QByteArray& text, const QDateTime& now)
{
    const QByteArray upper = rt::UCase(text);
    // Tested on the upper-cased text, so any case matches; fire is tested first, so "Fire fault"
    // gets the fire colours.
    const bool fire = upper.contains("FIRE");
    const QByteArray fore = fire ? "16777215" : "0";
    const QByteArray back = fire ? "255" : upper.contains("FAULT") ? "65535" : "16776960";
    const QByteArrayList fields = {rt::Format(now, "dd/mm/yyyy"), rt::Format(now, "hh:mm"), text, fore, back,
                                   "In the Main Reception", "1-3-6/0", "", "MyNode", "", "", "", "", "", "", ""};
    QByteArray record;
    // Each field is followed by the separator, the last one too, so the 16 fields give 16
    // separators in the event layout.
    for (const QByteArray& field : fields)
        record += field + EventFieldSeparator;
    return record;
}
