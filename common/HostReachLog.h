#pragma once
// Lines on whether the host can be reached over its socket, for an operator
// who looks for why a network manager is not linked: in the error file and
// on standard error (the journal of a service). The receive label reports
// every try and every link made; a line is written when what it says
// changes (linked, the host cannot be reached, contact lost, contact back,
// another reason), a few a minute. Beyond those, a host that comes and goes
// gets no line for each change, but where it stands is never kept back
// long: a state that has held for SettledMs is written at the watchdog's
// next tick (one a second), with the count of the changes it sums up. A
// refused permission names the socket's owner and the user to run the
// host as. The host's END, which ends the program, is said as well, and so
// are a host that falls silent past the contact time-out (its socket may
// still be open: a host that hangs), each try to start it again, and its
// first text after that, one line each.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class HostReachLog {
public:
    static constexpr int LinesPerMinute = 4;
    static constexpr qint64 SettledMs = 3000;

    // `problem` empty: the socket was reached; else why not.
    void Report(const QString& socket, const QByteArray& problem);
    // The link to the host's `item` is made over the socket reached.
    void Linked(const QString& socket, const QByteArray& item);
    void Tick();
    // The program's channel is not in `currentNwm` yet: it waits for it.
    void WaitingForChannel(const QString& currentNwm, qint16 typeCode);
    // The host has assigned `channel` meanwhile.
    void ChannelFound(const QString& currentNwm, qint16 typeCode, qint16 channel);
    // The host's NWM:END in `item` ends the program; `waitingAtLink` when it
    // is the value the item held as the link was made, left there by the
    // host's earlier END, so a restart ends at once again.
    static void HostEnds(const QByteArray& item, bool waitingAtLink);
    // What waits for the host: entries (transfer files) in the ring and
    // its overflow, records in the file still collecting them, and records
    // of the program's own not yet written to a file.
    struct Waiting {
        qsizetype entries = 0;
        QByteArray collecting; // the file, when it holds records
        qsizetype ownRecords = 0;
    };
    // The watchdog found the host silent for `seconds`, the contact
    // time-out, and dropped the link; `waiting` is kept for it.
    void ContactLost(int seconds, const Waiting& waiting);
    // The host's first text since ContactLost; `waiting` goes to it.
    void ContactRegained(const Waiting& waiting);
    // After `seconds` of silence the host's `program` is started again; a
    // failure to start it follows as an error line of its own.
    void StartingHost(int seconds, const QString& program);

private:
    struct Reach {
        QString socket;
        QByteArray problem;
        QByteArray item; // the host's item linked to; empty before the link
        bool operator==(const Reach&) const = default;
    };

    void change(const Reach& now);
    void settle();
    bool roomForALine();
    QByteArray lineFor(const Reach& now) const;
    QByteArray hostNamed() const;
    static void write(const QByteArray& line);

    std::optional<Reach> current_;
    qint64 currentSince_ = 0;      // monotonic ms
    std::optional<Reach> written_; // what the last line said (a first contact says nothing)
    QList<qint64> lineTimes_;      // of the lines of the last minute
    int changes_ = 0;              // reported since the last line
    qint64 silentSince_ = 0;       // monotonic ms of the host's last text before a loss
};
