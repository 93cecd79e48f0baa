/*
 * Keeps one failure episode per step, keyed by what failed.
 */
#include "platform/runtime/FailureEpisodes.h"

#include <utility>

namespace rt {

bool FailureEpisodes::Failed(const QString& what, const QByteArray& how)
{
    Episode& e = failing_[what];
    ++e.failures;
    // True when the error changed or it is the first failure.
    return std::exchange(e.how, how) != how || e.failures == 1;
}

qint64 FailureEpisodes::Done(const QString& what) { return failing_.take(what).failures; }

} // namespace rt
