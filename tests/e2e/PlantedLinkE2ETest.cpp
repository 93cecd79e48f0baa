// Another account that can write in Temp (the host's, when it runs under
// one) plants symbolic links at the names Brennor's next transfer files
// will have: Brennor passes them over with an error line, leaves them and
// where they lead alone, and its records reach the host under other names.
#include "FaultFixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

struct PlantedLinkE2E : FaultFixture {
    // The highest transfer file counter handed over or waiting in Temp.
    qint64 lastCounter() const
    {
        static const QRegularExpression ntx(R"re(NTX:\S*/(\d+)\.KVN)re");
        qint64 last = -1;
        for (const QByteArray& line : host->lines()) {
            const auto m = ntx.match(QString::fromLatin1(line));
            if (m.hasMatch())
                last = std::max(last, m.captured(1).toLongLong());
        }
        for (const QString& name : transferFiles())
            last = std::max(last, QFileInfo(name).baseName().toLongLong());
        return last;
    }

    // Links at the next two names, one leading to nothing, one to a file
    // outside the program folder; taken again further on should Brennor
    // take a name meanwhile.
    void plantLinks()
    {
        for (int attempt = 0; attempt < 10 && links.size() < 2; ++attempt) {
            links.clear();
            const qint64 next = lastCounter() + 1;
            for (int i = 0; i < 2; ++i) {
                const QString link = folder.file("Temp/" + QString::number(next + i) + ".KVN");
                if (::symlink(QFile::encodeName(targets[i]).constData(), QFile::encodeName(link).constData()) == 0)
                    links << link;
            }
        }
        ASSERT_EQ(links.size(), 2);
    }

    QTemporaryDir outside;
    const QStringList targets{outside.filePath("nothing-yet"), outside.filePath("victim")};
    QStringList links;
};

TEST_F(PlantedLinkE2E, LinksAtTheNextTransferFileNamesArePassedOverAndTheRecordsStillReachTheHost)
{
    QFile victim(targets[1]);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("not Brennor's\n");
    victim.close();

    useNodes(1, 1);
    startBrennorWithHost();
    plantLinks();
    auto module = startModules("1");
    module->say(fire(1, "PASTLINKS"));

    EXPECT_TRUE(PumpUntil([&] { return recordedTexts(*host).contains("PASTLINKS"); }, 10000))
        << host->lines().join('\n').constData();
    for (const QString& link : links) {
        EXPECT_TRUE(PumpUntil([&] { return errorFile().contains(QFile::encodeName(link) + " is a symbolic link"); }))
            << errorFile().constData();
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(targets[0])) << "nothing made where the dangling link leads";
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "not Brennor's\n");
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

} // namespace
