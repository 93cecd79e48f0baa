#pragma once
// A step that fails again and again (a settings file rewritten at every
// key on a full disk, a copy tried at every poll) would bury the line that
// matters under copies of itself. So a failure is said once an episode:
// the first one, with what it met and the name of what failed; the same
// failure after it is counted, and the episode's end (the step done again)
// is said once with the count, as the records' road says its own. A
// failure that meets something else is said too.
#include <QByteArray>
#include <QHash>
#include <QString>

namespace rt {

class FailureEpisodes {
public:
    // `what` (a step and the file it failed on) failed, `how` (the error
    // met): true when its line is due, as the first of an episode or one
    // that met something else than the last one said; false for a repeat,
    // counted.
    bool Failed(const QString& what, const QByteArray& how);
    // `what` was done: the failures of the episode this ends, the first
    // one included; 0 when none was on, and nothing is to be said.
    qint64 Done(const QString& what);

private:
    struct Episode {
        QByteArray how; // as last said
        qint64 failures = 0;
    };
    QHash<QString, Episode> failing_;
};

} // namespace rt
