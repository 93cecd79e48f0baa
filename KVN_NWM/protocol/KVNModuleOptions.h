#pragma once
// The options a KVN module keeps for itself, and the two actions it obeys
// (restore defaults, restart): their numbers and names, the rules a value
// typed by an operator must pass before it is sent, and the data of the
// "SET" and "GET" messages. The node windows, the discovery window and the
// tests all take them from here.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

class KVNModuleOptions {
public:
    // Option numbers the windows use by name.
    enum Option : qint16 {
        NodeNumber = 1,
        DHCPName = 2,
        IPAddress = 3,
        SubnetMask = 4,
        Gateway = 5,
        ReportTo1 = 6,
        ReportTo2 = 7,
        ReportToName1 = 10,
        ModuleTypeSetting = 13,
        TCPPort = 14,
        ListeningPort = 15,
        PanelNumbers = 19,
        SoftwareVersion = 26,
        RestoreDefaults = 198,
        Restart = 199,
    };

    // The options the properties window asks the module for, in the order
    // it asks.
    static const QList<qint16>& RequestedOptions();

    // The option's name in the host log line of its "SAK" ("IP address");
    // "Option <n>" for an option without one.
    static QByteArray Name(double option);

    // Caption of the module-type setting (option 13) for a panel type code:
    // "Reverse Inputs", "Level 4 Access Code", "Networked Panel"; "" when
    // the type shows it as no row (an "HV" module has a check box instead).
    static QByteArray ModuleTypeSettingCaption(const QByteArray& moduleType);
    // The setting as the page shows it: an access code ("ZI") is masked,
    // one asterisk per character.
    static QByteArray ModuleTypeSettingShown(const QByteArray& moduleType, const QByteArray& stored);

    // A typed value checked and normalised for sending.
    struct Value {
        bool accepted = false;
        QByteArray refusal; // the message box text when refused
        QByteArray sent;    // what goes into the "SET"
        QByteArray cell;    // what the entry cell shows afterwards
    };
    // moduleType is the node's panel type code, used by option 13 only.
    static Value Check(qint16 option, const QByteArray& typed, const QByteArray& moduleType);
    // Every refusal is shown under this caption, as an OK/Cancel box with the
    // stop icon.
    static constexpr char RefusalCaption[] = "INCORRECT ENTRY";
    static constexpr qint32 RefusalFlags = 17;

    // "YES" or "NO" padded to the 16 characters of option 13.
    static QByteArray YesNo(bool yes);
    // The Apollo protocol of an "HV" module is on unless its option 13 reads
    // "" or "NO" (blanks around it ignored).
    static bool ApolloProtocolOn(const QByteArray& stored);

    // Data of the messages: "<option><199><value>" and "<option>".
    static QByteArray SetData(qint16 option, const QByteArray& value);
    static QByteArray GetData(qint16 option);
    // Restart and restore defaults carry the module confirmation code.
    static QByteArray RestartData();
    static QByteArray RestoreDefaultsData();
};
