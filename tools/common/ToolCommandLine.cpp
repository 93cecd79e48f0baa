/*
 * Shared command-line helpers for the simulators. They build the version answer, parse a command
 * line of options only into a reason for refusal, and give the parser's usage headed by the
 * simulator's name. RefuseCommandLine prints the reason and the usage on standard error and
 * returns status 2.
 */
#include "ToolCommandLine.h"

#include "common/ProgramStart.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace tooltext {

QByteArray VersionAnswer(const QByteArray& name)
{
    return name + ' ' + BuildVersion() + " (package zek1-network-managers)\n";
}

int RefuseCommandLine(const QByteArray& name, const QByteArray& reason, const QByteArray& usage)
{
    std::fprintf(stderr, "%s: %s\n\n", name.constData(), reason.constData());
    std::fputs(usage.constData(), stderr);
    return 2;
}

bool ParseOptionsOnly(QCommandLineParser& parser, const QStringList& arguments, QByteArray& error)
{
    if (!parser.parse(arguments)) {
        error = parser.errorText().toLocal8Bit();
        if (error.endsWith('.')) // Qt's "Unknown option 'x'."
            error.chop(1);
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument \"" + parser.positionalArguments().first().toLocal8Bit() + '"';
        return false;
    }
    return true;
}

QByteArray ParserUsage(const QCommandLineParser& parser, const QByteArray& name)
{
    QString text = parser.helpText();
    const QString startedAs = QCoreApplication::arguments().value(0);
    // 7 is the length of "Usage: ". Started as "/opt/x/zek1host", the text "Usage: /opt/x/zek1host
    // [options]" becomes "Usage: zek1host [options]". It changes only when the text begins with
    // that exact path.
    if (text.startsWith("Usage: " + startedAs))
        text.replace(7, startedAs.size(), QString::fromLocal8Bit(name));
    return text.toLocal8Bit();
}

} // namespace tooltext
