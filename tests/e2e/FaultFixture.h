#pragma once
// Brennor, the host simulator and the module simulator under faults. What
// Brennor promises is checked from the outside: every event it acknowledged
// to a module (an "ACK" the module simulator received) must reach the host
// (a RECORD line of a host simulator). Each event carries a text of its own
// so that it can be followed along that road.
#include "BrennorProcessFixture.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "platform/runtime/Format.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

struct FaultFixture : BrennorProcessFixture {
    using BrennorProcessFixture::BrennorProcessFixture;
    static constexpr char StartedLine[] = R"(LOG 0 kind=9 op=3 "KVN NWM started [v3.2.41]")";

    // Nodes first..last in use as panel modules, each in the node file
    // Brennor reads it from (64 to a file, grouped around the multiples of 64).
    void useNodes(int first, int last)
    {
        QMap<QByteArray, QByteArray> files;
        for (int node = first; node <= last; ++node)
            files["Data/" + rt::Format(node / 64.0, "00000") + ".kvn"] +=
                "[" + QByteArray::number(node) + "]\r\nUse=1\r\nType=HV\r\n";
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            folder.write(QString::fromLatin1(file.key()), file.value());
    }

    // The host simulator as startHost() starts it, polling every 20 ms so
    // that a backlog drains in seconds.
    TestProcess& startQuickHost()
    {
        host = std::make_unique<TestProcess>(buildDir() + "/tools/zek1host/zek1host");
        host->process().setArguments({"--home", folder.path(), "--channel", "0=702", "--poll-ms", "20", "--quiet-polls"});
        host->process().setProcessEnvironment(environment());
        host->process().start();
        EXPECT_TRUE(host->waitForLine("READY")) << host->lines().join('\n').constData();
        return *host;
    }

    void startBrennorWithHost()
    {
        startQuickHost();
        brennor = startBrennor();
        ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();
    }

    // The module simulator playing the nodes (e.g. "1..10"), connected,
    // taking its script through say() and running until it is killed;
    // `options`: more of its options (--wait-acks).
    std::unique_ptr<TestProcess> startModules(const QString& nodes, const QStringList& options = {})
    {
        auto modules = std::make_unique<TestProcess>(buildDir() + "/tools/kvnmodule/kvnmodule");
        modules->process().setArguments(
            QStringList{"--port", QString::number(port), "--modules", nodes, "--script", "-", "--stay"} + options);
        modules->process().setProcessEnvironment(environment());
        modules->process().start();
        EXPECT_TRUE(modules->waitForLine("CONNECTED")) << modules->lines().join('\n').constData();
        return modules;
    }

    // A fire reported by the node's panel; the text names the event.
    static QByteArray fire(int node, const QByteArray& text)
    {
        return "send " + QByteArray::number(node) + " EVT 0 1 12 0 1 0 8 4 " + text + " 0";
    }
    static QByteArrayList fireFields(const QByteArray& text)
    {
        return {"0", "1", "12", "0", "1", "0", "8", "4", text, "0"};
    }

    // The fires a module simulator sent ("node|id" -> text) and the
    // "node|id" of those it saw acknowledged, from its log.
    struct ModuleFires {
        QMap<QByteArray, QByteArray> sent;
        QSet<QByteArray> acknowledged;
    };
    static ModuleFires moduleFires(TestProcess& modules)
    {
        ModuleFires fires;
        for (const QByteArray& line : modules.lines()) {
            const QByteArrayList fields = line.mid(line.indexOf(' ', 3) + 1).split('|');
            if (line.startsWith("TX ") && fields.value(0) == "EVT")
                fires.sent[fields.value(2) + '|' + fields.value(1)] = fields.value(13);
            else if (line.startsWith("RX ") && fields.value(0) == "ACK")
                fires.acknowledged.insert(fields.value(1) + '|' + fields.value(2));
        }
        return fires;
    }

    // Texts of the events the module simulator saw acknowledged.
    static QSet<QByteArray> acknowledgedTexts(TestProcess& modules)
    {
        const ModuleFires fires = moduleFires(modules);
        QSet<QByteArray> acknowledged;
        for (const QByteArray& key : fires.acknowledged)
            if (fires.sent.contains(key))
                acknowledged.insert(fires.sent.value(key));
        return acknowledged;
    }
    static qsizetype acknowledgements(TestProcess& modules) { return acknowledgedTexts(modules).size(); }

    // The event texts in a host simulator's RECORD lines, each as often as printed.
    static QByteArrayList recordedTexts(TestProcess& zek1)
    {
        static const QRegularExpression text1(R"re(^RECORD \S+ EVENT .* text1="([^"]*)")re");
        QByteArrayList texts;
        for (const QByteArray& line : zek1.lines()) {
            const auto m = text1.match(QString::fromLatin1(line));
            if (m.hasMatch())
                texts << m.captured(1).toLatin1();
        }
        return texts;
    }

    // The acknowledged texts that no host printed.
    static QSet<QByteArray> missing(const QSet<QByteArray>& acknowledged, const QList<TestProcess*>& hosts)
    {
        QSet<QByteArray> left = acknowledged;
        for (TestProcess* zek1 : hosts)
            for (const QByteArray& text : recordedTexts(*zek1))
                left.remove(text);
        return left;
    }

    // Ends the program as a crash or kill -9 would.
    static void killHard(TestProcess& program)
    {
        program.process().kill();
        EXPECT_TRUE(program.waitForEnd(30000));
    }

    static std::string show(const QSet<QByteArray>& texts)
    {
        return QByteArrayList(texts.begin(), texts.end()).join(' ').left(2000).toStdString();
    }

    std::unique_ptr<TestProcess> brennor;
};
