/*
 * Reads each routing group into a lazily made record, at most one per group number, and answers
 * the queue's questions from it. LoadGroups fills a record from the routing list and the group's
 * own file. The filter, address and flag tests are plain functions over those records and strings.
 * Every file read and test runs inside a ReportingGuard, so a failing step is reported and leaves
 * its field or result as it was.
 */
#include "EML_NWM/clsEmailGroup.h"

#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/runtime/Text.h"

namespace {
// The routing list's section for a group is its bare number, "7" for group 7, unlike the
// zero-padded group file name.
QByteArray sectionOf(qint16 group) { return QByteArray::number(group); }

// "Occurs" of the filter rules: an empty word occurs in every non-empty text.
bool occurs(const QByteArray& text, const QByteArray& word) { return !text.isEmpty() && text.contains(word); }
} // namespace

QByteArray GroupFileName(qint16 group) { return "\\EmailDat\\Email." + QByteArray::number(group).rightJustified(3, '0'); }

clsEmailGroup& EmailGroups()
{
    static clsEmailGroup groups;
    return groups;
}

// The range check runs before any allocation, so a bad number never creates a record; a valid one
// never loaded gets a default record, all flags false and texts empty.
clsEmailGroupData& clsEmailGroup::record(qint16 group)
{
    if (group < 1 || group > EmailGroupCount)
        rt::Raise(rt::ErrSubscript);
    std::unique_ptr<clsEmailGroupData>& slot = groups_[size_t(group - 1)];
    if (!slot)
        slot = std::make_unique<clsEmailGroupData>();
    return *slot;
}

// A failed read inside step leaves that field as it was, so only the name, Enabled and address
// tests decide InUse here; the option flags of an earlier load stay when the group is dropped.
void clsEmailGroup::LoadGroups(qint16 group)
{
    const ReportingGuard step("LoadGroups", Container::ClassModule, "clsEmailGroup", true);
    clsEmailGroupData* data = nullptr;
    if (!step([&] { data = &record(group); }))
        return;
    const QByteArray file = GroupFileName(group);
    data->GroupNumber = group;
    step([&] { data->GroupName = ReadFromIniFile(sectionOf(group), "Name", "", EmailListFile); });
    if (data->GroupName.isEmpty()) {
        data->InUse = false;
        return;
    }
    bool enabled = false;
    step([&] { enabled = IsTrueValue(ReadFromIniFile(sectionOf(group), "Enabled", "", EmailListFile)); });
    if (!enabled) {
        data->InUse = false;
        return;
    }
    auto flag = [&](const char* key, bool& value) {
        step([&] { value = IsTrueValue(ReadFromIniFile("Options", key, "", file)); });
    };
    step([&] { data->GroupFilter = ReadFromIniFile("Options", "Filter", "", file); });
    flag("LocText", data->LocText);
    flag("NodeText", data->NodeText);
    flag("HTML", data->HTML);
    flag("BCC", data->BCC);
    flag("Reports", data->Reports);
    // InUse starts false and the loop stops at the first valid address of the 24 rows; a failing
    // read counts as no address.
    data->InUse = false;
    for (qint16 row = 1; row <= GroupAddressRows && !data->InUse; ++row)
        step([&] { data->InUse = IsEmailValid(ReadFromIniFile("Email", MakeIndexedKey("ADDR", row), "", file)); });
}

bool clsEmailGroup::InUse(qint16 group) { return record(group).InUse; }
bool clsEmailGroup::LocText(qint16 group) { return record(group).LocText; }
bool clsEmailGroup::NodeText(qint16 group) { return record(group).NodeText; }
bool clsEmailGroup::HTML(qint16 group) { return record(group).HTML; }
bool clsEmailGroup::BCC(qint16 group) { return record(group).BCC; }
QByteArray clsEmailGroup::GroupFilter(qint16 group) { return record(group).GroupFilter; }
QByteArray clsEmailGroup::ReportsOnly(qint16 group) { return record(group).Reports ? "True" : "False"; }

bool ValidateAgainstFilter(const QByteArray& text, qint16 group)
{
    bool matched = false;
    ReportingGuard("ValidateAgainstFilter", Container::Module, "EMLNetManagerSubs", true)([&] {
        const QByteArray filter = rt::UCase(EmailGroups().GroupFilter(group));
        const QByteArray upper = rt::UCase(text);
        if (filter.isEmpty()) {
            matched = true;
            return;
        }
        // Example, filter "+FIRE,-TEST" and text "Fire alarm": FIRE occurs as wanted, TEST does
        // not occur as wanted, so the result is true; with "Fire test" the "-TEST" word returns
        // false at once.
        for (const QByteArray& raw : filter.split(',')) {
            const QByteArray word = raw.trimmed();
            // A word of only "+" or "-" tests the empty word, which occurs in any non-empty text.
            if (word.startsWith('+') || word.startsWith('-')) {
                const bool wanted = word.startsWith('+');
                if (occurs(upper, word.mid(1)) != wanted) {
                    matched = false;
                    return;
                }
                matched = true;
            } else if (occurs(upper, word)) {
                matched = true;
            }
        }
    });
    return matched;
}

bool IsEmailValid(const QByteArray& address)
{
    bool valid = false;
    ReportingGuard("IsEmailValid", Container::Module, "EMLDataSubs", true)([&] {
        const qsizetype at = address.indexOf('@');
        // An address with nothing before the "@" names no mailbox.
        if (at <= 0 || address.count('@') != 1 || address.contains(' '))
            return;
        if (address.contains("@.") || address.contains(".@") || address.endsWith('.'))
            return;
        const qsizetype from = at + 2;
        valid = address.indexOf('.', from) >= 0 && address.indexOf("..", from) < 0;
    });
    return valid;
}

bool IsTrueValue(const QByteArray& text) { return text == "True" || rt::Val(text) != 0; }

QByteArray MakeIndexedKey(const QByteArray& prefix, qint16 number)
{
    return prefix + QByteArray::number(number).rightJustified(3, '0');
}

void ClearEmailListItem(qint16 group)
{
    for (const char* key : {"Name", "Enabled", "Description"})
        WriteToIniFile(sectionOf(group), key, "", EmailListFile);
}
