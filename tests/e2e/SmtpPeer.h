/*
 * Starts the peer script with python3 on the given port or a free loopback one, then waits for its
 * READY line, which names the port it really took. With --tls it also waits for the CA line naming
 * the certificate file. Received messages are read back from the script's output, one JSON object
 * per MESSAGE line.
 */
#pragma once
// A real SMTP server for a test: tools/smtppeer/smtppeer.py (aiosmtpd) on
// a free loopback port, its received messages read from its output.
#include "support/LoopbackPorts.h"
#include "support/TestProcess.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <memory>

struct ReceivedMail {
    QByteArray from;
    QByteArrayList to;
    QByteArray data; // the raw message as it arrived
    QByteArray header(const QByteArray& name) const
    {
        // Looks only above the first blank line, and matching is case-sensitive. trimmed() drops
        // the trailing \r, and a header folded over several lines yields only its first line.
        for (const QByteArray& line : data.left(data.indexOf("\r\n\r\n")).split('\n'))
            if (line.startsWith(name + ": "))
                return line.mid(name.size() + 2).trimmed();
        return {};
    }
};

class SmtpPeer {
public:
    // port 0: a free one; extra: --tls DIR, --auth USER:PASS, --refuse CODE.
    explicit SmtpPeer(int port = 0, const QStringList& extra = {})
        : process_("/usr/bin/python3")
    {
        process_.process().setArguments(QStringList{ZEK1_SOURCE_DIR "/tools/smtppeer/smtppeer.py", "--port",
                                                    QString::number(port ? port : FreeLoopbackPort())}
                                        + extra);
        process_.process().start();
        if (process_.waitForLine("READY ", 60000)) {
            const QByteArrayList lines = process_.lines();
            // The port written after "READY "; port_ stays 0 if that line does not come within 60
            // s.
            port_ = lines[process_.indexOf("READY ")].mid(6).toInt();
            if (extra.contains("--tls") && process_.waitForLine("CA ", 30000))
                caFile_ = process_.lines()[process_.indexOf("CA ")].mid(3);
        }
    }
    ~SmtpPeer() { process_.process().closeWriteChannel(); process_.waitForEnd(3000); }

    int port() const { return port_; }
    QByteArray caFile() const { return caFile_; }
    TestProcess& process() { return process_; }

    QList<ReceivedMail> mails()
    {
        QList<ReceivedMail> out;
        // Each call parses all output seen so far, so the list grows as mails arrive and
        // waitForMails can poll it.
        for (const QByteArray& line : process_.lines()) {
            if (!line.startsWith("MESSAGE "))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line.mid(8)).object();
            ReceivedMail m;
            m.from = o["from"].toString().toLatin1();
            for (const auto& t : o["to"].toArray())
                m.to << t.toString().toLatin1();
            m.data = o["data"].toString().toLatin1();
            out << m;
        }
        return out;
    }
    bool waitForMails(int count, int ms = 60000)
    {
        return PumpUntil([&] { return mails().size() >= count; }, ms);
    }

private:
    TestProcess process_;
    int port_ = 0;
    QByteArray caFile_;
};
