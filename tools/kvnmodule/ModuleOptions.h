#pragma once
// The simulator's command line (docs/kvnmodule.md).
#include "ModuleDiscovery.h"
#include "ModuleSimulator.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>

namespace kvnmodule {

struct ModuleOptions {
    SimulatorSettings simulator;
    DiscoverySettings discovery;
    QString scriptFile;       // "-": standard input
    QByteArrayList commands;  // script lines given on the command line
    double quitAfter = -1;    // seconds; below 0: until the script ends
    bool stay = false;        // keep answering after the script has ended
    bool help = false;        // print the usage and end
    bool version = false;     // print the version and end
};

// What --help prints.
QByteArray Usage();

// False with a reason for a command line the simulator does not take: an
// unknown option, a bad value, or a word that is no script command.
bool ParseOptions(const QStringList& arguments, ModuleOptions& options, QString& error);

// "1..4,7" as the node numbers 1, 2, 3, 4, 7; false for anything else
// (nodes 1 to 65535, at most 1024 of them, none twice).
bool ParseNodeList(const QByteArray& text, QList<qint32>& nodes);

} // namespace kvnmodule
