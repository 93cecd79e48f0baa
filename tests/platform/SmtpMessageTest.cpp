// The mail component's message: headers, quoted-printable 8-bit bodies,
// the CSV attachment beside a text body, and recipient lists.
#include "platform/mail/SmtpClient.h"
#include "support/TempProgramFolder.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

TEST(SmtpMessage, RecipientListsSplitOnCommasAndSemicolons)
{
    // SplitAddresses is expected to trim the blanks around each address and drop the empty piece
    // after the trailing comma; empty input gives an empty list, not one empty address.
    EXPECT_EQ(smtp::SplitAddresses("a@x.org, b@y.org;c@z.org ,"), (QByteArrayList{"a@x.org", "b@y.org", "c@z.org"}));
    EXPECT_TRUE(smtp::SplitAddresses("").isEmpty());
}

TEST(SmtpMessage, HeadersAndAQuotedPrintableBodyKeepEightBitTexts)
{
    TempProgramFolder folder;
    // The body hits each quoted-printable rule once: an 8-bit byte, a literal equals sign, a
    // 100-character run longer than one line, and a blank just before a line end.
    folder.write("body.txt", "Caf\xE9 = 1\r\n" + QByteArray(100, 'x') + "\r\nend \r\n");
    smtp::Message m;
    m.From = "maivel@site.org";
    m.To = "a@x.org";
    m.Cc = "b@y.org, c@z.org";
    m.Bcc = "hidden@site.org";
    m.Subject = "ZEK1 Event: Caf\xE9";
    m.TextFile = folder.file("body.txt");
    // A fixed UTC date makes the Date header exact, so the whole header block can be compared byte
    // for byte.
    const QByteArray mime = smtp::BuildMime(m, QDateTime(QDate(2026, 11, 5), QTime(9, 0), QTimeZone::utc()));
    // Headers are expected in the order Date, From, To, Cc, Subject; the subject's 8-bit byte
    // makes it go as a base64 encoded word in windows-1252.
    EXPECT_TRUE(mime.startsWith("Date: Thu, 05 Nov 2026 09:00:00 +0000\r\nFrom: maivel@site.org\r\nTo: a@x.org\r\n"
                                "Cc: b@y.org, c@z.org\r\nSubject: =?windows-1252?B?WkVLMSBFdmVudDogQ2Fm6Q==?=\r\n"))
        << mime.constData();
    // Bcc recipients must not appear anywhere in the message text.
    EXPECT_FALSE(mime.contains("hidden@site.org"));
    EXPECT_TRUE(mime.contains("Content-Type: text/plain; charset=windows-1252\r\n"));
    // Worked example: the 100 x's become 75, a soft break "=" and then 25, so the line is 76
    // characters; the 8-bit byte becomes =E9, "=" becomes =3D, and the blank before the line end
    // becomes =20.
    EXPECT_TRUE(mime.contains("\r\n\r\nCaf=E9 =3D 1\r\n" + QByteArray(75, 'x') + "=\r\n" + QByteArray(25, 'x')
                              + "\r\nend=20\r\n"))
        << mime.constData();
}

// The host's event text is the subject, whatever it holds: a server
// refuses a header line past 998 bytes, and control bytes have no place
// in a header.
TEST(SmtpMessage, ALongSubjectOrOneWithControlBytesGoesAsFoldedEncodedWords)
{
    struct Case {
        const char* what;
        QByteArray subject;
        QByteArray shownAs; // decoded; CR and LF become blanks
    };
    // The line-break case would inject a Bcc header if CR LF went through unchanged.
    const QList<Case> cases = {
        {"100,000 bytes", QByteArray(100000, 'W'), QByteArray(100000, 'W')},
        {"control bytes", QByteArray("FIRE\x00\x01\x1B[2J\x7F\tend", 14), QByteArray("FIRE\x00\x01\x1B[2J\x7F\tend", 14)},
        {"line breaks", "FIRE\r\nBcc: x@y.org", "FIRE  Bcc: x@y.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        smtp::Message m;
        m.To = "a@x.org";
        m.Subject = c.subject;
        const QByteArray mime = smtp::BuildMime(m, QDateTime(QDate(2026, 11, 5), QTime(9, 0), QTimeZone::utc()));
        // From points just past the CR LF before "Subject: "; if it is missing, indexOf gives -1,
        // so from is 1, which the assertion rejects; to stops at the CR LF before MIME-Version, so
        // the slice holds the subject with all its folded lines.
        const qsizetype from = mime.indexOf("\r\nSubject: ") + 2;
        const qsizetype to = mime.indexOf("\r\nMIME-Version: ");
        ASSERT_TRUE(from > 1 && to > from) << mime.left(500).constData();
        QByteArray decoded;
        // Splitting on LF gives one physical line each; the size is checked before trimming, so
        // the CR still counts toward 998.
        for (QByteArray line : mime.mid(from, to - from).split('\n')) {
            EXPECT_LE(line.size(), 998);
            // Trimming drops the CR and the blank that starts each folded continuation line.
            line = line.trimmed();
            if (line.startsWith("Subject: "))
                line = line.mid(9);
            // Every line must be one whole encoded word; 17 is the length of the
            // "=?windows-1252?B?" prefix and 19 adds the two-byte "?=", so the mid call yields
            // only the base64.
            ASSERT_TRUE(line.startsWith("=?windows-1252?B?") && line.endsWith("?=")) << line.constData();
            EXPECT_LE(line.size(), 75);
            decoded += QByteArray::fromBase64(line.mid(17, line.size() - 19));
        }
        // Decoding all the words in order must give back the whole subject.
        EXPECT_EQ(decoded, c.shownAs);
    }
}

TEST(SmtpMessage, AnAttachmentGoesBesideTheTextInAMixedMessage)
{
    TempProgramFolder folder;
    folder.write("Temp/Html.txt", "See the attached report.");
    folder.write("Temp/Report.csv", "a,b\r\n1,2\r\n");
    smtp::Message m;
    m.To = "a@x.org";
    m.TextFile = folder.file("Temp/Html.txt");
    m.AttachmentFile = folder.file("Temp/Report.csv");
    const QByteArray mime = smtp::BuildMime(m, QDateTime(QDate(2026, 11, 5), QTime(9, 0), QTimeZone::utc()));
    // No From was set, so no From header is written.
    EXPECT_FALSE(mime.contains("From:"));
    EXPECT_TRUE(mime.contains("Content-Type: multipart/mixed; boundary="));
    EXPECT_TRUE(mime.contains("See the attached report."));
    // The attachment's base64 starts right after the blank line that ends its part headers and
    // ends with CR LF.
    EXPECT_TRUE(mime.contains("Content-Disposition: attachment; filename=\"Report.csv\"\r\n\r\n"
                              + QByteArray("a,b\r\n1,2\r\n").toBase64() + "\r\n"));
}

TEST(SmtpMessage, AnAttachmentIsBase64InLinesOfAtMost76CharactersThatDecodeToTheFile)
{
    TempProgramFolder folder;
    // 57 bytes make exactly one full line; the others end on a short one.
    for (const int size : {1, 56, 57, 58, 570, 1000}) {
        QByteArray content;
        for (int i = 0; i < size; ++i)
            content += char(i * 7);
        folder.write("Temp/Report.csv", content);
        smtp::Message m;
        m.To = "a@x.org";
        m.AttachmentFile = folder.file("Temp/Report.csv");
        const QByteArray mime = smtp::BuildMime(m, QDateTime(QDate(2026, 11, 5), QTime(9, 0), QTimeZone::utc()));
        // 25 is the length of the filename parameter, its quotes and the two CR LFs after it.
        const qsizetype from = mime.indexOf("filename=\"Report.csv\"\r\n\r\n") + 25;
        // The encoded part ends where the next boundary line starts.
        const QByteArray encoded = mime.mid(from, mime.indexOf("--=_Maivel_", from) - from);
        ASSERT_TRUE(encoded.endsWith("\r\n")) << size;
        // Chopping the final CR LF keeps the split from producing an empty last piece, so every
        // line but the last still ends in CR.
        QByteArrayList lines = encoded.chopped(2).split('\n');
        for (QByteArray& line : lines) {
            ASSERT_TRUE(line.endsWith('\r') || &line == &lines.last()) << size;
            if (line.endsWith('\r'))
                line.chop(1);
            EXPECT_LE(line.size(), 76) << size;
        }
        // Each full line carries 57 bytes, so the count rounds up: 1 and 56 give 1 line, 58 gives
        // 2, 570 gives 10, and 1000 gives 18.
        EXPECT_EQ(lines.size(), (size + 56) / 57) << size;
        EXPECT_EQ(QByteArray::fromBase64(lines.join()), content) << size;
    }
}

} // namespace
