#pragma once
// A module in discovery mode: it announces itself with "DIS" datagrams on
// the discovery UDP port once a second and takes "SET" datagrams of its
// network options that carry its serial number or an empty serial field,
// answering each with a fresh announcement (which ends the sender's
// retries). A restart ends discovery mode: the announcements
// stop and Restarted is emitted, after which the module connects as
// usual. docs/kvnmodule.md, "Discovery mode".
#include "ModuleSimulator.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

namespace kvnmodule {

struct DiscoverySettings {
    int port = -1;                     // -1: no discovery mode
    QByteArray address = "0.0.0.0";    // the address the module listens on
    QByteArray announceTo = "255.255.255.255";
};

class ModuleDiscovery : public QObject {
    Q_OBJECT
public:
    ModuleDiscovery(const DiscoverySettings& settings, ModuleSimulator& simulator, const SimulatedModule& module,
                    QObject* parent = nullptr);
    // Binds the port and starts announcing; false with an ERROR line.
    bool Start();

signals:
    // The module took the restart option and left discovery mode.
    void Restarted();

private:
    void announce(const QByteArray& to);
    void receive();
    void apply(int option, const QByteArray& value);
    void restoreDefaults();
    void restart();

    DiscoverySettings settings_;
    ModuleSimulator& simulator_;
    const SimulatedModule& module_;
    QUdpSocket socket_;
    QTimer announcing_;
    // What the module announces: its number, DHCP name, addresses and
    // report-to destinations.
    QByteArray number_, dhcp_, ip_, mask_, gateway_, report1_, report2_;
    bool restarting_ = false;
};

} // namespace kvnmodule
