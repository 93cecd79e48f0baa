#pragma once
// The simulator's command line (docs/zek1host.md).
#include "HostSimulator.h"

#include <QString>
#include <QStringList>

namespace zek1host {

struct HostOptions {
    HostSettings host;
    QString scriptFile;     // empty: the script comes on standard input
    double quitAfter = -1;  // seconds; below 0: run until "quit" or a signal
    QString help;           // --help: this text is shown and nothing runs
    bool version = false;   // --version: the version is shown and nothing runs
};

// What --help shows.
QByteArray HostUsage();

// False with a reason for a command line the simulator does not take (an
// unknown option, a bad value, a stray word, no folder). ZEK1_HOME is the
// folder when --home is not given.
bool ParseOptions(const QStringList& arguments, HostOptions& options, QString& error);

} // namespace zek1host
