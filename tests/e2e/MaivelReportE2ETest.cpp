// History reports for real: the host simulator sends an "MTX" report
// request, Maivel builds the report from history cache files written by
// tools/hixgen (with damaged and 8-bit records) and an aiosmtpd server
// receives it, per group: a CSV attachment, an HTML page, a text table.
#include "MaivelProcessFixture.h"
#include "SmtpPeer.h"

#include <QDate>
#include <QRegularExpression>

namespace {

struct MaivelReportE2E : MaivelProcessFixture {
    MaivelReportE2E()
    {
        // Groups 2, 4 and 6 each have their own file Email.00N below. The test expects their mails
        // in that order, so mails[0], mails[1] and mails[2] belong to chief, boss and desk.
        folder.write("EmailDat/Email.Dat", "[2]\r\nName=Fire team\r\nEnabled=True\r\n[4]\r\nName=Managers\r\nEnabled=1\r\n"
                                           "[6]\r\nName=Desk\r\nEnabled=1\r\n");
        // Group 2 passes only FIRE events and sends reports. Group 4 has an empty filter and takes
        // HTML. Group 6 passes FAULT events only, and its mail is plain text.
        folder.write("EmailDat/Email.002", "[Options]\r\nFilter=+FIRE\r\nReports=1\r\n[Email]\r\nADDR001=chief@site.org\r\n");
        folder.write("EmailDat/Email.004", "[Options]\r\nFilter=\r\nHTML=1\r\n[Email]\r\nADDR001=boss@site.org\r\n");
        folder.write("EmailDat/Email.006", "[Options]\r\nFilter=FAULT\r\n[Email]\r\nADDR001=desk@site.org\r\n");
        folder.write("E_Main.Ini", "[GeneralSetup]\r\nCompanyName=Harbour Hospital\r\n");
        // Today: a fire with an 8-bit location over three lines, a fault,
        // a record the host marks as empty, one dated before 1970, and a
        // last record cut short. Yesterday: one fire.
        hix(0, "1-3-6|09:15:00|FIRE ALARM|Caf\\xE9 \\xC4rea|North|Floor 2|Room 7|16777215|255\n"
               "2-1-1|09:20:00|FAULT ZONE 4|Plant room|South|||0|65535\n"
               "0|09:25:00|IGNORED|Nowhere\n"
               "3-1-1|-60|FIRE EARLY|Lab\n"
               "partial 100\n");
        // Yesterday's file holds only a fire, so group 6's FAULT filter leaves nothing of it in
        // the 701 report.
        hix(1, "1-2-2|23:59:00|FIRE DRILL|Yard\n");
    }

    // Runs hixgen with the records on its standard input. Closing the write channel ends that
    // input, and a nonzero exit shows the generator's standard error.
    void hix(int daysAgo, const QByteArray& records)
    {
        TestProcess gen("/usr/bin/python3");
        gen.process().setArguments({ZEK1_SOURCE_DIR "/tools/hixgen/hixgen.py", "--home", folder.path(), "--days-ago",
                                    QString::number(daysAgo)});
        gen.process().start();
        gen.process().write(records);
        gen.process().closeWriteChannel();
        ASSERT_TRUE(gen.waitForEnd(30000));
        ASSERT_EQ(gen.process().exitCode(), 0) << gen.process().readAllStandardError().constData();
    }

    void start(int port)
    {
        // Written before startHostAndMaivel, so the settings are on disk when Maivel starts. This
        // points SMTP at the local test server with no authorisation or TLS. The Footer becomes
        // the CSV's last row.
        folder.write("DAVUdi.ini", "[SetUp]\r\nDebug=1\r\n[Email]\r\nSMTPServer=127.0.0.1\r\nSMTPPort="
                                       + QByteArray::number(port)
                                       + "\r\nFrom=maivel@site.org\r\nSMTPAuthorisation=0\r\nTLSPrivacy=0\r\n"
                                         "Footer=Ring 555 0100\r\n");
        startHostAndMaivel();
    }

    // The decoded body of the MIME part whose headers contain marker.
    static QByteArray part(const ReceivedMail& mail, const QByteArray& marker)
    {
        // The marker may be any text in the part's headers. The headers run from here to the blank
        // line that opens the body.
        const qsizetype at = mail.data.indexOf(marker);
        if (at < 0)
            return {};
        const qsizetype body = mail.data.indexOf("\r\n\r\n", at) + 4;
        const bool multipart = mail.header("Content-Type").startsWith("multipart");
        // In a multipart mail the body ends at the next boundary line. In a single-part mail it
        // runs to the end of the data.
        const qsizetype end = multipart ? mail.data.indexOf("\r\n--", body) : mail.data.size();
        const QByteArray raw = mail.data.mid(body, end - body);
        // Base64 is chosen when the part's own headers name it. Line breaks are stripped before
        // decoding.
        if (mail.data.mid(at, body - at).contains("base64"))
            return QByteArray::fromBase64(QByteArray(raw).replace("\r\n", ""));
        // Quoted-printable: soft line breaks out, =XX back to bytes.
        QByteArray text = QByteArray(raw).replace("=\r\n", "");
        QByteArray out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // An '=' within the last two bytes is copied as it stands. A pair that is not hex
            // gives toInt's 0, so "=3D" becomes '=' but "=ZZ" becomes a NUL byte.
            if (text[i] == '=' && i + 2 < text.size()) {
                out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

};

TEST_F(MaivelReportE2E, AReportRequestBecomesAReportMailPerGroupBuiltFromTheHistoryCache)
{
    SmtpPeer server;
    ASSERT_GT(server.port(), 0);
    start(server.port());
    // Report 702 for every group, the last day and today, as CSV.
    host->say("mtx 0 action=11 sub=702 p1=0 p2=1 p3=1");
    // On a timeout, Maivel's mail log and error file are shown to explain it.
    ASSERT_TRUE(server.waitForMails(3)) << folder.read("System/EML.log").constData() << errors().constData();

    const QList<ReceivedMail> mails = server.mails();
    const ReceivedMail& fire = mails[0];
    EXPECT_EQ(fire.to, QByteArrayList{"chief@site.org"}) << "a reports-only group gets its report";
    EXPECT_EQ(fire.header("Subject"), "ZEK1 Report: The Last 1 Day's Events");
    EXPECT_TRUE(fire.data.contains("filename=\"Report.csv\"")) << fire.data.constData();
    EXPECT_TRUE(part(fire, "text/plain").startsWith("Your alarm system report is attached as a CSV file.\r\n"));

    const QByteArray csv = part(fire, "Report.csv");
    // The FAULT is filtered out (1), and the record for host node 0, the pre-1970 record and the
    // cut record are not counted. That leaves 2 events. The second location field, "North", does
    // not appear in the joined location.
    const QByteArrayList expectedRows = {
        "Date,Time,Event Type,Location,Reference",
        ",23:59:00,FIRE DRILL,Yard,1-2-2",
        ",09:15:00,FIRE ALARM,Caf\xE9 \xC4rea Floor 2 Room 7,1-3-6",
        "Events : ,Events : ,2,2,2",
        "Filtered out : ,Filtered out : ,1,1,1",
        "System : ,System : ,Harbour Hospital,Harbour Hospital,Harbour Hospital",
        "Ring 555 0100,Ring 555 0100,Ring 555 0100,Ring 555 0100,Ring 555 0100",
    };
    for (const QByteArray& row : expectedRows) {
        // The date column depends on today; the rest is fixed.
        const QByteArray shown = row.startsWith(',') ? row : row + "\r\n";
        EXPECT_TRUE(csv.contains(shown)) << row.constData() << "\n---\n" << csv.constData();
    }
    EXPECT_TRUE(csv.endsWith("Ring 555 0100\r\n"));
    EXPECT_FALSE(csv.contains("IGNORED"));
    EXPECT_FALSE(csv.contains("FIRE EARLY"));

    EXPECT_EQ(mails[1].to, QByteArrayList{"boss@site.org"});
    EXPECT_TRUE(part(mails[1], "Report.csv").contains("FAULT ZONE 4")) << "an empty filter passes every event";
    EXPECT_EQ(mails[2].to, QByteArrayList{"desk@site.org"});

    const QByteArray e = errors();
    // p1=0 built three reports, one per group, and each read today's damaged file once.
    EXPECT_EQ(e.count("no whole record"), 3) << "the damaged file is named once per report built\n" << e.constData();
    EXPECT_EQ(e.count("is before 1970"), 3) << e.constData();
}

TEST_F(MaivelReportE2E, YesterdaysReportGoesAsHtmlOrTextByTheGroupsOption)
{
    SmtpPeer server;
    start(server.port());
    // Two requests in one host line, separated by ';': report 701 for group 4, then for group 6.
    host->say("mtx 0 action=11 sub=701 p1=4 p2=0 p3=0 ; action=11 sub=701 p1=6 p2=0 p3=0");
    ASSERT_TRUE(server.waitForMails(2)) << folder.read("System/EML.log").constData() << errors().constData();
    const QList<ReceivedMail> mails = server.mails();

    EXPECT_EQ(mails[0].header("Subject"), "ZEK1 Report: Yesterday's Events");
    // Group 4 has HTML=1, so its report is a text/html part, not an attachment.
    const QByteArray html = part(mails[0], "text/html");
    EXPECT_TRUE(html.contains("FIRE DRILL")) << html.constData();
    EXPECT_FALSE(html.contains("FIRE ALARM")) << "today's events are not yesterday's";
    EXPECT_TRUE(html.contains("Harbour Hospital"));

    // Group 6 has no HTML option, so its report is a tab-separated text table. Its only candidate,
    // FIRE DRILL, fails the FAULT filter.
    const QByteArray text = part(mails[1], "text/plain");
    EXPECT_FALSE(text.contains("Event Type")) << text.constData();
    // The tally rows keep the CSV's layout with tabs for commas: 0 events shown and 1 filtered
    // out.
    EXPECT_TRUE(text.contains("Filtered out : \tFiltered out : \t1\t1\t1\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("Events : \tEvents : \t0\t0\t0\r\n"));
}

} // namespace
