// The transfer-file check's time per megabyte over damaged files of two
// sizes. (A multi-megabyte line that is no record is split into its fields
// once, for the words of the fault: the memory that takes, handed back to
// the system and taken again at each run, makes such a line cost more per
// megabyte at 8 MB than at 1.) Writes a Markdown table; exits non-zero when a target is missed.
#include "common/TransferFileCheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr qsizetype Megabyte = 1024 * 1024;
const QByteArray Record = "EVENT|1|-2146957745|-1|ENTRANCE|Smoke detector|Zone 1|0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\r\n";

struct Shape {
    const char* name;
    std::function<QByteArray(qsizetype)> make; // a file of about that size
};

QByteArray repeated(const QByteArray& piece, qsizetype size)
{
    QByteArray out;
    out.reserve(size + piece.size());
    while (out.size() < size)
        out += piece;
    return out;
}

const Shape Shapes[] = {
    {"record-like bytes on one line before a record",
     [](qsizetype size) { return repeated("EVENT|1|LOG|9|ATTRIBUTE|", size) + Record; }},
    {"NULs on one line before a record", [](qsizetype size) { return QByteArray(size, '\0') + Record; }},
    {"a foreign line before each record", [](qsizetype size) { return repeated("junk|LOG|\r\n" + Record, size); }},
    {"records only (a whole file)", [](qsizetype size) { return repeated(Record, size); }},
};

// Milliseconds per megabyte of that file's check, the median of 5 runs.
double msPerMegabyte(const QByteArray& file)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer took;
        took.start();
        const TransferFileParts parts = SplitTransferFile(file, QStringLiteral("/bench/1.KVN"));
        runs.push_back(double(took.nsecsElapsed()) / 1e6 / (double(file.size()) / Megabyte));
        if (parts.records.size() + parts.unreadable.size() == 0)
            std::abort(); // nothing came out: not a check
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

QByteArray loadAverage()
{
    QFile file("/proc/loadavg");
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("unknown");
}

QByteArray fixed(double v) { return QByteArray::number(v, 'f', 2); }

} // namespace

int main(int argc, char** argv)
{
    int large = 8;
    QString results;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--megabytes") && i + 1 < argc)
            large = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--results") && i + 1 < argc)
            results = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--megabytes N] [--results FILE]\n", argv[0]);
            return 2;
        }
    }
    // A check that copied the rest of a line at each byte took 10 s for a
    // megabyte of foreign bytes on one line, and over a minute for two.
    constexpr double MostMsPerMegabyte = 1000;
    QByteArray table = "| file | ms per MB at 1 MB | ms per MB at " + QByteArray::number(large) + " MB | ratio |\n|---|---:|---:|---:|\n";
    double worst = 0;
    for (const Shape& shape : Shapes) {
        const double small = msPerMegabyte(shape.make(Megabyte));
        const double big = msPerMegabyte(shape.make(large * Megabyte));
        worst = std::max({worst, small, big});
        table += "| " + QByteArray(shape.name) + " | " + fixed(small) + " | " + fixed(big) + " | " + fixed(big / small) + "x |\n";
    }
    const bool met = worst <= MostMsPerMegabyte;
    const QByteArray report = "# The transfer-file check (transfer_check_bench)\n\n- date: "
        + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n- machine: "
        + QByteArray::number(std::thread::hardware_concurrency()) + " cores online, "
        + QSysInfo::prettyProductName().toUtf8() + "; load average at the end " + loadAverage()
        + "\n- the split of a file into its records and the bytes the host "
          "cannot read, in memory (no file is read or written); the median of 5 runs\n\n"
        + table + "\n## Targets\n\n| target | measured | result |\n|---|---|---|\n| every file checked in at most "
        + fixed(MostMsPerMegabyte) + " ms per MB, at 1 and at " + QByteArray::number(large) + " MB | at most " + fixed(worst)
        + " ms per MB | " + (met ? "met" : "MISSED") + " |\n";
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    if (!results.isEmpty()) {
        QFile out(results);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(report);
    }
    return met ? 0 : 1;
}
