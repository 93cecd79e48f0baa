#pragma once
// The memory of a program under test, for the tests that a flood of any
// kind leaves it bounded.
#include <QtGlobal>
#include <functional>

// The resident memory of the process in kB (VmRSS); -1 when unknown.
qint64 ProcessResidentKb(qint64 pid);

// Runs `start`, which starts the program, with AddressSanitizer's
// quarantine off for it: the sanitizer holds freed blocks back (256 MB of
// them) to catch a use after free, and what a flood frees would count as
// growth. Other sanitizer options are kept, and the test's own are as
// before afterwards.
void StartWithoutSanitizerQuarantine(const std::function<void()>& start);

// The largest resident memory of a process seen since this was made.
class PeakResident {
public:
    explicit PeakResident(qint64 pid);
    qint64 Before() const { return before_; }
    qint64 Largest() const { return largest_; }
    qint64 Growth() const { return largest_ - before_; }
    // Takes a measure now.
    void Measure();
    // `done`, measuring each time it is asked: a condition to pump for.
    std::function<bool()> Measuring(std::function<bool()> done);

private:
    qint64 pid_;
    qint64 before_;
    qint64 largest_;
};
