#pragma once
// The simulators answer their command line as the programs do: --help
// puts the usage on standard output and --version the version, each with
// status 0; a command line they do not take (an unknown option, a stray
// word, a bad value) is refused with the reason and the usage on standard
// error and status 2, before anything is connected, listened on or made.
#include <QByteArray>
#include <QStringList>

class QCommandLineParser;

namespace tooltext {

// "kvnmodule 1.0.0 (package zek1-network-managers)": a simulator has no
// version of its own, it is the package's.
QByteArray VersionAnswer(const QByteArray& name);

// Prints "name: reason", a blank line and the usage on standard error;
// returns 2, the status to end with.
int RefuseCommandLine(const QByteArray& name, const QByteArray& reason, const QByteArray& usage);

// Parses a command line that takes options only: false, with the reason
// ("Unknown option 'x'", "unexpected argument \"x\""), when it is not one.
bool ParseOptionsOnly(QCommandLineParser& parser, const QStringList& arguments, QByteArray& error);

// The parser's help text headed "Usage: name", whatever path the
// simulator was started by.
QByteArray ParserUsage(const QCommandLineParser& parser, const QByteArray& name);

} // namespace tooltext
