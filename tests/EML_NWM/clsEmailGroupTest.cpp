// Routing groups: when a group is in use, the filter words, the address
// rules and the stored flags.
#include "EMLFixture.h"

namespace {

using RoutingGroups = EMLFixture;

TEST_F(RoutingGroups, AGroupIsInUseOnlyWithANameAnEnabledFlagAndAValidAddress)
{
    // Every row given here fails the address rules, so the group is not in use; adding one valid
    // address as the fourth row is enough to put it in use.
    group(1, "", {"", "not an address", "x@"});
    EXPECT_FALSE(EmailGroups().InUse(1)) << "no valid address among its rows";
    group(1, "", {"", "not an address", "x@", "ops@site.org"});
    EXPECT_TRUE(EmailGroups().InUse(1)) << "one valid address, row 4";

    // An empty name in the routing list wins over everything the group file says.
    folder.write("EmailDat/Email.Dat", "[2]\r\nName=\r\nEnabled=True\r\n");
    // The group file holds a valid address, so only the empty Name in Email.Dat can keep group 2
    // out of use.
    folder.write("EmailDat/Email.002", "[Email]\r\nADDR001=ops@site.org\r\n");
    // The group is reloaded after each rewrite of its files, so InUse sees the routing lines just
    // written.
    EmailGroups().LoadGroups(2);
    EXPECT_FALSE(EmailGroups().InUse(2));

    // Name is set now and the group file still holds its valid address, so Enabled=False alone
    // must decide.
    folder.write("EmailDat/Email.Dat", "[2]\r\nName=Two\r\nEnabled=False\r\n");
    EmailGroups().LoadGroups(2);
    EXPECT_FALSE(EmailGroups().InUse(2));
}

TEST_F(RoutingGroups, OptionsComeFromTheGroupFile)
{
    // Options are written as key lines of the group file; BCC is given as the word True and the
    // other flags as numbers, and both forms read as set.
    group(5, "Filter=fire\r\nLocText=1\r\nNodeText=0\r\nHTML=1\r\nBCC=True\r\nReports=1", {"a@b.org"});
    clsEmailGroup& g = EmailGroups();
    EXPECT_EQ(g.GroupFilter(5), "fire") << "kept as stored, not in capitals";
    EXPECT_TRUE(g.LocText(5));
    EXPECT_FALSE(g.NodeText(5));
    EXPECT_TRUE(g.HTML(5));
    EXPECT_TRUE(g.BCC(5));
    // ReportsOnly answers with text rather than a bool: the stored 1 reads back as "True".
    EXPECT_EQ(g.ReportsOnly(5), "True");
    EXPECT_EQ(g.ReportsOnly(6), "False") << "a group never loaded";
}

TEST_F(RoutingGroups, AGroupNumberOutsideOneTo128FailsItsCaller)
{
    // 0 and 129 sit just outside the accepted range of 1 to 128, one on each side.
    for (qint16 bad : {qint16(0), qint16(129)}) {
        EXPECT_THROW(EmailGroups().InUse(bad), rt::RuntimeError);
        EXPECT_THROW(EmailGroups().ReportsOnly(bad), rt::RuntimeError);
    }
}

TEST_F(RoutingGroups, AMalformedRoutingFileIsReportedAndItsGoodLinesStillCount)
{
    // The third routing line has no "=" and the group file ends in an unclosed section header; the
    // bad routing line is reported by its number, and the lines around it still make the group
    // usable.
    folder.write("EmailDat/Email.Dat", "[3]\r\nName=Three\r\nthis line is no key\r\nEnabled=1\r\n");
    folder.write("EmailDat/Email.003", "[Email]\r\nADDR001=ops@site.org\r\n[broken\r\n");
    EmailGroups().LoadGroups(3);
    EXPECT_TRUE(EmailGroups().InUse(3));
    EXPECT_TRUE(errorFile().contains("line 3 of \\EmailDat\\Email.Dat skipped")) << errorFile().constData();
}

TEST_F(RoutingGroups, IsTrueValueReadsNumbersAndTheWordTrue)
{
    struct Case {
        QByteArray text;
        bool set;
    };
    // Any nonzero number counts, leading blanks included, but the word must be exactly True:
    // "true" in lower case reads as unset.
    const Case cases[] = {{"1", true},      {"-1", true},  {"2", true},     {"  1", true}, {"True", true},
                          {"", false},      {"0", false},  {"true", false}, {"False", false}, {"abc", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsTrueValue(c.text), c.set) << c.text.constData();
}

TEST_F(RoutingGroups, FilterWordsDecideAsTheRoutingRulesSay)
{
    struct Case {
        QByteArray filter, text;
        bool passes;
    };
    // As these cases show, every + word must occur and no - word may, a plain word counts only
    // when no + word is given, and case is ignored.
    const Case cases[] = {
        {"", "ANYTHING", true},
        {"fire", "DEVICE IN FIRE", true},             // capitals do not count
        {"+FIRE,ZONE1", "FIRE ZONE 2", true},          // the plain word plays no part
        {"+FIRE,ZONE1", "FAULT ZONE1", false},
        {"-TEST", "FIRE ALARM", true},
        {"-TEST", "SMOKE TEST", false},
        {"FIRE,FAULT", "FAULT ON LOOP", true},
        {"FIRE,FAULT", "ISOLATION", false},
        {"FIRE", "PREFIRE", true},                     // a run of characters anywhere
        {"FIRE,", "ISOLATION", true},                  // the empty last word occurs in every text
        {"-", "ISOLATION", false},                     // a lone "-" fails every non-empty text
        {"+ FIRE", "DEVICE IN FIRE", true},            // looks for " FIRE"
        {"+ FIRE", "FIREDOOR", false},
        {"+FIRE,-TEST", "FIRE TEST", false},
        {"  +FIRE  ,  -TEST ", "FIRE", true},          // blanks around words go
    };
    for (const Case& c : cases) {
        // Group 9 is rewritten with each case's filter, so no filter carries over from the case
        // before.
        group(9, "Filter=" + c.filter, {"a@b.org"});
        EXPECT_EQ(ValidateAgainstFilter(c.text, 9), c.passes) << c.filter.constData() << " / " << c.text.constData();
    }
}

TEST_F(RoutingGroups, AddressRules)
{
    struct Case {
        QByteArray address;
        bool valid;
    };
    // Two dots in a row pass in the mailbox part but fail in the domain, and the domain needs at
    // least one inner dot.
    const Case cases[] = {
        {"ops@site.org", true},    {"first.last@mail.site.org", true}, {"a..b@site.org", true},
        {"@site.org", false},      // nothing before the "@": no mailbox
        {"", false},               {"ops.site.org", false},          {"a@b@site.org", false},
        {"ops@.site.org", false},  {"ops.@site.org", false},         {"ops@site", false},
        {"ops@site..org", false},  {"ops@site.org.", false},         {"ops @site.org", false},
        {"ops@s.org", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsEmailValid(c.address), c.valid) << c.address.constData();
}

TEST_F(RoutingGroups, IndexedKeysAndClearedListEntries)
{
    // Indexes are padded to three digits: 7 becomes 007 and 24 becomes 024.
    EXPECT_EQ(MakeIndexedKey("ADDR", 7), "ADDR007");
    EXPECT_EQ(MakeIndexedKey("PIN", 24), "PIN024");
    EXPECT_EQ(GroupFileName(12), "\\EmailDat\\Email.012");
    group(4, "", {"a@b.org"});
    // Clearing blanks Name, Enabled and Description in Email.Dat, so after reloading the group is
    // out of use.
    ClearEmailListItem(4);
    EmailGroups().LoadGroups(4);
    EXPECT_FALSE(EmailGroups().InUse(4));
    EXPECT_TRUE(folder.read("EmailDat/Email.Dat").contains("[4]\r\nName=\r\nEnabled=\r\nDescription=\r\n"))
        << folder.read("EmailDat/Email.Dat").constData();
}

} // namespace
