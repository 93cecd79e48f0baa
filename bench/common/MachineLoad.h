#pragma once
// How fair a benchmark's figures are: the cores it may run on (taskset),
// the load average when it began and ended, and how much of those cores'
// time went to work other than the benchmark's own processes (the driver,
// the servers it ran and waited for) while it ran. Other work on its cores
// makes its figures a measure of that work.
#include <QString>
#include <QtGlobal>
#include <vector>

class MachineLoad {
public:
    // Taken when the benchmark begins.
    MachineLoad();
    // Taken when it ends; the figures below compare the two.
    void End();

    int Cores() const { return int(cpus_.size()); }
    int OnlineCores() const { return online_; }
    bool Pinned() const { return Cores() < online_; }
    QString CpuList() const;
    QString LoadAtStart() const { return loadAtStart_; }
    QString LoadAtEnd() const { return loadAtEnd_; }
    // The share of its cores' time that other work took (0 to 1); -1 when
    // /proc/stat could not be read.
    double OthersShare() const { return othersShare_; }
    bool Loaded() const;

private:
    struct Sample {
        double busyTicks = -1; // of the cores it may run on
        double ownSeconds = 0; // CPU of this process and its reaped children
        qint64 wallNs = 0;
    };
    Sample sample() const;

    std::vector<int> cpus_;
    int online_ = 0;
    QString loadAtStart_, loadAtEnd_;
    double lastMinuteLoad_ = 0;
    Sample start_;
    double othersShare_ = -1;
};
