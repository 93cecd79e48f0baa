// The end of a program's main loop asked before that loop runs: the host's
// END, or the program's own end, served in a pump of the start-up (its host
// link, its listeners), which Qt's exec() would forget.
#include "common/ProgramStart.h"
#include "support/Pump.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

TEST(MainLoopEnd, AnEndAskedInAPumpOfTheStartUpEndsTheMainLoopAsSoonAsItRuns)
{
    EnsureApplication();
    EndEventLoop();
    QCoreApplication::processEvents(); // the start-up's pump
    QTimer forgotten;
    forgotten.setSingleShot(true);
    QObject::connect(&forgotten, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    forgotten.start(WaitMs(3000));
    EXPECT_EQ(RunEventLoop(), 0);
}
