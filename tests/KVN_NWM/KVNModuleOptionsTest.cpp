// The module option rules: what a typed value becomes before it is sent,
// the refusals, the message data and the confirmation code setting.
#include "KVNFixture.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "common/Settings.h"

#include <gtest/gtest.h>

namespace {

using Options = KVNModuleOptions;

struct KVNModuleOptionsTest : KVNFixture {};

// Joins the parts with kvn::Separator, as message fields are laid out, so expected data can be
// written as a list.
QByteArray joined(std::initializer_list<const char*> parts)
{
    QByteArrayList list;
    for (const char* p : parts)
        list << p;
    return list.join(kvn::Separator);
}

TEST_F(KVNModuleOptionsTest, TypedValuesAreCheckedAndNormalisedByTheOptionsRule)
{
    const QByteArray name24(24, 'n');
    const QByteArray zeros12(12, '0');
    const QByteArray blanks12(12, ' ');
    // Option 2 is trimmed and allowed 24 characters. Options 3 to 6 need exactly four dotted
    // numbers from 0 to 255. Option 7 is only trimmed. Ports 14 and 15 take 1 to 65535, and
    // trailing non-digits are dropped, so 1471abc sends 1471. Option 19 splits on commas and sends
    // the items separator-joined, with an empty or non-numeric item becoming 0; text with no comma
    // is sent unchanged.
    struct Case {
        qint16 option;
        QByteArray type, typed;
        bool accepted;
        QByteArray refusal, sent, cell;
    } cases[] = {
        {2, "", "  " + name24 + " ", true, "", name24, name24},
        {2, "", name24 + "x", false, "24 Characters Maximum!", "", name24 + "x"},
        {3, "", " 10.0.0.9 ", true, "", "10.0.0.9", "10.0.0.9"},
        {3, "", "10.0.0", false, "This is not a valid IP address!", "", "10.0.0"},
        {3, "", "10.0.0.256", false, "This is not a valid IP address!", "", "10.0.0.256"},
        {3, "", "10.0.0.", false, "This is not a valid IP address!", "", "10.0.0."},
        {3, "", "10.0.0.1x", false, "This is not a valid IP address!", "", "10.0.0.1x"},
        {3, "", "a.b.c.d", false, "This is not a valid IP address!", "", "a.b.c.d"},
        {4, "", "10.0.0", false, "This is not a valid subnet mask", "", "10.0.0"},
        {4, "", "10.0.0.256", false, "This is not a valid subnet mask", "", "10.0.0.256"},
        {5, "", "gateway", false, "This is not a valid gateway address!", "", "gateway"},
        {6, "", "1.2.3", false, "This is not a valid IP address!", "", "1.2.3"},
        {7, "", " anything at all ", true, "", "anything at all", "anything at all"},
        {14, "", "0", false, "This is not a valid port number!", "", "0"},
        {15, "", "65536", false, "This is not a valid port number!", "", "65536"},
        {15, "", "1471abc", true, "", "1471", "1471"},
        {14, "", "65535", true, "", "65535", "65535"},
        {19, "", "1, 2,3", true, "", joined({"1", "2", "3"}), "1,2,3"},
        {19, "", "1,,x", true, "", joined({"1", "0", "0"}), "1,0,0"},
        {19, "", "7", true, "", "7", "7"},
        {19, "", "abc", true, "", "abc", "abc"},
        {19, "", "", true, "", "", ""},
        {13, "12", "1011", true, "", "1011" + zeros12, "1011" + zeros12},
        {13, "4I", "10x1", true, "", "1001" + zeros12, "1001" + zeros12},
        {13, "IO", "11111111111111110000", true, "", QByteArray(16, '1'), QByteArray(16, '1')},
        {13, "ZI", "12", true, "", "0012" + blanks12, "0012" + blanks12},
        {13, "ZI", "123456", true, "", "1234" + blanks12, "1234" + blanks12},
        {13, "ZI", "abc", true, "", "0000" + blanks12, "0000" + blanks12},
        {13, "ZI", "99999999999", true, "", "0000" + blanks12, "0000" + blanks12},
        {13, "NO", "yes", true, "", "YES             ", "YES             "},
        {13, "HV", "Y", true, "", "YES             ", "YES             "},
        {13, "NO", "1", true, "", "YES             ", "YES             "},
        {13, "HV", "n", true, "", "NO              ", "NO              "},
        {13, "NO", "0", true, "", "NO              ", "NO              "},
        {13, "HV", "", true, "", "NO              ", "NO              "},
        {13, "HW", "anything", true, "", "", ""},
    };
    // Option 13 follows the module type. For 12, 4I and IO, a character other than 0 or 1 becomes
    // 0 and the value is cut or zero-filled to 16. ZI sends four right-aligned, zero-filled digits
    // and twelve blanks; it keeps the first four digits of a longer entry and sends 0000 for text
    // or an overflowing value. NO and HV send YES for yes, Y or 1, and NO otherwise, padded to 16.
    // HW sends nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << " " << c.type.constData() << " [" << c.typed.constData() << "]");
        // A refused entry sends nothing, and its cell keeps the text as typed.
        const Options::Value v = Options::Check(c.option, c.typed, c.type);
        EXPECT_EQ(v.accepted, c.accepted);
        EXPECT_EQ(v.refusal, c.refusal);
        EXPECT_EQ(v.sent, c.sent);
        EXPECT_EQ(v.cell, c.cell);
    }
    // The access code beyond 32 bits is an error of the entry, reported.
    EXPECT_TRUE(errors().contains("Error 6 (Overflow) in procedure cmdSet_Click of Form frmKVNSetOption"))
        << errors().constData();
}

TEST_F(KVNModuleOptionsTest, MessagesCarryTheOptionAndItsValue)
{
    // SetData joins the option number and its value, while GetData sends the number alone.
    EXPECT_EQ(Options::SetData(13, "YES             "), joined({"13", "YES             "}));
    EXPECT_EQ(Options::GetData(26), "26");
    // The options requested, in this order, with 13 last.
    EXPECT_EQ(Options::RequestedOptions(), (QList<qint16>{3, 2, 4, 5, 6, 7, 10, 14, 15, 19, 26, 13}));
    EXPECT_EQ(Options::Name(22), "ZEK poll interval");
    EXPECT_EQ(Options::Name(4), "Option 4");
    // An option with no name is shown by its number, a fractional one included.
    EXPECT_EQ(Options::Name(3.5), "Option 3.5");
}

TEST_F(KVNModuleOptionsTest, TheModuleTypeSettingIsShownByPanelType)
{
    // ZI shows the setting masked as ****, while every other type shows it as stored; the caption
    // is empty for HV, HW and no type.
    struct Case {
        QByteArray type, caption, shown;
    } cases[] = {
        {"4I", "Reverse Inputs", "0101"}, {"12", "Reverse Inputs", "0101"}, {"IO", "Reverse Inputs", "0101"},
        {"ZI", "Level 4 Access Code", "****"}, {"NO", "Networked Panel", "0101"}, {"HV", "", "0101"},
        {"HW", "", "0101"}, {"", "", "0101"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Options::ModuleTypeSettingCaption(c.type), c.caption) << c.type.constData();
        EXPECT_EQ(Options::ModuleTypeSettingShown(c.type, "0101"), c.shown) << c.type.constData();
    }
    // Surrounding blanks are ignored, and only NO or empty text counts as off; anything else,
    // maybe included, counts as on.
    for (const char* off : {"", "NO", "NO              ", "  NO "})
        EXPECT_FALSE(Options::ApolloProtocolOn(off)) << off;
    for (const char* on : {"YES", "YES             ", "maybe"})
        EXPECT_TRUE(Options::ApolloProtocolOn(on)) << on;
}

TEST_F(KVNModuleOptionsTest, TheConfirmationCodeIsASettingOfThreeDigits)
{
    // With no ModuleCode written yet, the default code is used: 199 is sent for a restart and 198
    // for restoring defaults, each followed by the code.
    LoadKVNNWMData();
    EXPECT_EQ(Options::RestartData(), joined({"199", DefaultModuleConfirmationCode}));
    EXPECT_EQ(Options::RestoreDefaultsData(), joined({"198", DefaultModuleConfirmationCode}));

    // A three-digit code keeps its leading zero and raises no error.
    WriteToIniFile("Main", "ModuleCode", "042", KVNSettingsFile);
    LoadKVNNWMData();
    EXPECT_EQ(Options::RestartData(), joined({"199", "042"}));
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();

    // Codes that are too short, too long, contain a non-digit or are empty are each refused and
    // reported once, four reports in all, and the last accepted code stays in use.
    for (const char* bad : {"42", "0421", "4x2", ""}) {
        WriteToIniFile("Main", "ModuleCode", bad, KVNSettingsFile);
        LoadKVNNWMData();
        EXPECT_EQ(Options::RestartData(), joined({"199", "042"})) << bad; // the last good one stays
    }
    EXPECT_EQ(errors().count("KVNMan.ini [Main] ModuleCode = "), 4) << errors().constData();
}

} // namespace
