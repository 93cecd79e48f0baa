#pragma once
// Lines on whether the host can be reached over its socket, for an operator
// who looks for why a network manager is not linked: in the error file and
// on standard error (the journal of a service). The receive label reports
// every try; a line is written when what it says changes (the host cannot
// be reached, contact lost, contact back, another reason), a few a minute
// at most. A change beyond those waits for the watchdog's tick and is
// written once the minute allows, if it still holds.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class HostReachLog {
public:
    static constexpr int LinesPerMinute = 4;

    // `problem` empty: the socket was reached; else why not.
    void Report(const QString& socket, const QByteArray& problem);
    void Tick();
    // The program's channel is not in `currentNwm` yet: it waits for it.
    void WaitingForChannel(const QString& currentNwm, qint16 typeCode);
    // The host has assigned `channel` meanwhile.
    void ChannelFound(const QString& currentNwm, qint16 typeCode, qint16 channel);

private:
    struct Reach {
        QString socket;
        QByteArray problem;
        bool operator==(const Reach&) const = default;
    };

    void settle();
    bool roomForALine();
    QByteArray lineFor(const Reach& now) const;
    static void write(const QByteArray& line);

    std::optional<Reach> current_;
    std::optional<Reach> written_; // what the last line said (a first contact says nothing)
    QList<qint64> lineTimes_;      // of the lines of the last minute
    int changes_ = 0;              // reported since the last line
};
