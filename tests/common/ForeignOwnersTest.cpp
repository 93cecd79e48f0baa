// The chown a refusal by another user's file or folder names: the whole
// program folder for what lies in it, else the path alone.
#include "common/ForeignOwners.h"
#include "common/ProgramStart.h"
#include "support/TempProgramFolder.h"

#include <QFile>
#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

TEST(ForeignOwners, TheChownGivesBackTheProgramFolderOrThePathOutsideIt)
{
    TempProgramFolder folder;
    const QByteArray home = QFile::encodeName(folder.path());
    const group* g = ::getgrgid(::getegid());
    const QByteArray owner = UserName(::geteuid()) + ':' + (g ? QByteArray(g->gr_name) : QByteArray::number(::getegid()));
    const struct {
        QByteArray path, fix;
    } cases[] = {
        {home, "chown -R " + owner + ' ' + home},
        {home + "/KVNMan.ini", "chown -R " + owner + ' ' + home},
        {home + "/Temp/Intercom.Zek", "chown -R " + owner + ' ' + home},
        {home + "-logs/KVN.log", "chown " + owner + ' ' + home + "-logs/KVN.log"}, // a name that only starts alike
        {"/var/log/zek1", "chown " + owner + " /var/log/zek1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChownFix(c.path), c.fix) << c.path.constData();
}
