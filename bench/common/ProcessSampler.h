#pragma once
// What a running child process has used, read from /proc: CPU seconds
// (user and system) and its peak resident memory.
#include <QtGlobal>

namespace ProcessSampler {

// -1 when the process cannot be read.
double CpuSeconds(qint64 pid);
// VmHWM: the highest resident set the process has had, in kilobytes.
qint64 PeakRssKb(qint64 pid);

} // namespace ProcessSampler
