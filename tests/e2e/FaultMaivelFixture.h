#pragma once
// Maivel under faults. What Maivel promises is checked from the outside:
// every event the host handed it that a routing group takes must reach
// the mail server, once. Each event carries a text of its own, so that its
// mail can be told from the others by its subject. Only group 3 takes
// events with "FIRE" in them (an HTML mail); only group 5 those with
// "FAULT" (a text mail).
#include "MaivelProcessFixture.h"
#include "SmtpPeer.h"

#include <QSet>

struct FaultMaivelFixture : MaivelProcessFixture {
    FaultMaivelFixture()
    {
        folder.write("EmailDat/Email.Dat", "[3]\r\nName=Fire team\r\nEnabled=1\r\n[5]\r\nName=Fault desk\r\nEnabled=1\r\n");
        folder.write("EmailDat/Email.003", "[Options]\r\nFilter=+FIRE\r\nHTML=1\r\n[Email]\r\nADDR001=chief@site.org\r\n");
        folder.write("EmailDat/Email.005", "[Options]\r\nFilter=+FAULT\r\n[Email]\r\nADDR001=desk@site.org\r\n");
    }

    static QByteArray subject(const QByteArray& text) { return "ZEK1 Event: " + text; }

    // How many mails of the event reached the server.
    static qsizetype mailsOf(SmtpPeer& server, const QByteArray& text)
    {
        qsizetype n = 0;
        for (const ReceivedMail& mail : server.mails())
            n += mail.header("Subject") == subject(text) ? 1 : 0;
        return n;
    }
    // The events of `texts` with no mail at the server.
    static QSet<QByteArray> missing(SmtpPeer& server, const QByteArrayList& texts)
    {
        QSet<QByteArray> left;
        for (const QByteArray& text : texts)
            if (mailsOf(server, text) == 0)
                left.insert(text);
        return left;
    }
    static std::string show(const QSet<QByteArray>& texts)
    {
        return QByteArrayList(texts.begin(), texts.end()).join(' ').toStdString();
    }

    // E-mails in the queue file Maivel keeps in Temp.
    qsizetype queuedInFile() const
    {
        const QByteArray text = folder.read("Temp/EmailQ.dat");
        return text.isEmpty() ? 0 : text.count('\n') - 1;
    }
    // Nothing left to send: the queue file is empty and Maivel logged out
    // after its last hand-over, so no mail can still go a second time.
    bool drained() const { return queuedInFile() == 0 && loggedOutAfter("Email Sent to group"); }

    // Ends the program as a crash or kill -9 would.
    static void killHard(TestProcess& program)
    {
        program.process().kill();
        EXPECT_TRUE(program.waitForEnd(30000));
    }
};
