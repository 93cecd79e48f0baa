#include "common/IrregularFiles.h"

#include "common/ErrorFile.h"
#include "platform/runtime/Paths.h"

#include <QSet>

namespace {
// The paths named in their present episode.
QSet<QString>& named()
{
    static QSet<QString> paths;
    return paths;
}

// Whether the episode of the path starts now; false for a regular file or
// nothing there (which ends it) and for one named already.
bool startsEpisode(const QString& path, bool notRegular)
{
    if (!notRegular) {
        named().remove(path);
        return false;
    }
    if (named().contains(path))
        return false;
    named().insert(path);
    return true;
}
} // namespace

bool NameIfNotRegular(const QByteArray& head, const QString& path, const char* outcome)
{
    const QByteArray what = rt::NotRegularFile(path, outcome);
    if (startsEpisode(path, !what.isEmpty()))
        LogMessageToErrorFile(head + ": " + what);
    return !what.isEmpty();
}

bool FailureLineDue(const QString& path)
{
    const bool notRegular = !rt::NotRegularFile(path, "").isEmpty();
    return startsEpisode(path, notRegular) || !notRegular;
}

void RegularAgain(const QString& path)
{
    if (!named().isEmpty())
        named().remove(path);
}
