// The end of a program's main loop asked before that loop runs: the host's
// END, or the program's own end, served in a pump of the start-up (its host
// link, its listeners), which Qt's exec() would forget.
#include "common/ProgramStart.h"
#include "support/Pump.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// A termination signal taken while the start-up pumps the loop (its host
// link's wait for a reply) is served only once the start is whole and the
// main loop runs, and then ends it: a close in that pump would run the
// shut-down steps midway through a start that then goes on. The signal's
// handlers and its pipe belong to the process for good, so a child of its
// own runs it.
TEST(MainLoopEnd, ASignalTakenInAPumpOfTheStartUpClosesOnlyOnceTheMainLoopRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EnsureApplication();
            QObject program;
            bool startWhole = false;
            bool closed = false;
            CloseOnTerminationSignals(&program, [&] {
                if (!startWhole) {
                    std::fputs("the close ran midway through the start\n", stderr);
                    std::_Exit(3);
                }
                closed = true;
                EndEventLoop();
            });
            ::raise(SIGTERM);
            PumpFor(300); // the start's pump, well within the few seconds a signal may wait
            startWhole = true;
            QTimer unserved;
            unserved.setSingleShot(true);
            QObject::connect(&unserved, &QTimer::timeout, [] { QCoreApplication::exit(4); });
            unserved.start(WaitMs(3000));
            const int status = RunEventLoop();
            if (!closed || status != 0)
                std::fprintf(stderr, "the main loop ended with %d, the close %s\n", status,
                             closed ? "ran" : "never ran");
            std::_Exit(closed && status == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}
