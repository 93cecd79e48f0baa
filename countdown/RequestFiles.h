#pragma once
// The host's countdown request files in \Temp: which of them wait to be
// read, and their removal once read.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

class RequestFiles {
public:
    // The request start-up reads before all others.
    static constexpr char StartupName[] = "Tickvane.tickvane";
    static constexpr int HighestNumber = 19999;

    // Names (without folder) of the requests that wait, in the order they
    // are read: "Tickvane.tickvane", then <n>.tickvane by ascending n.
    // A request already acted on whose file could not be deleted no longer
    // waits. Any other *.tickvane is not a request: it is reported once
    // and left alone; so is a FIFO or a folder of that name, once for
    // each time it is put there.
    QStringList Waiting();
    bool AnyWaiting() { return !Waiting().isEmpty(); }

    // Deletes the request once it has been read. A file that stays is
    // reported and remembered as read, so it is not acted on again
    // unless the host writes it anew.
    void Remove(const QString& name);

    // The requests still waiting when the program ends; each file at most
    // once, one that stays is reported and skipped.
    void RemoveLeftovers();

    static QString PathOf(const QString& name);

private:
    QString signatureOf(const QString& name) const;
    void sayNotRegular(const QString& name) const;
    QSet<QString> readButKept_;
    QSet<QString> reportedStray_;
    QSet<QString> notRegular_; // found at the last look
};
