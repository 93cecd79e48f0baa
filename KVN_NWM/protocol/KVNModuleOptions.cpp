/*
 * Maps module option numbers to names and captions, checks operator-typed values and builds the
 * data of SET and GET messages. Check trims the typed text and dispatches by option to small
 * helpers, each returning a Value through taken or refused, so a refused Value leaves sent empty
 * and keeps the entry as its cell. Option 13 depends on the node's panel type code: sixteen
 * reverse-input flags, a padded access code, or a YES/NO word. Restart and restore defaults reuse
 * SetData with the module confirmation code from the settings.
 */
#include "KVN_NWM/protocol/KVNModuleOptions.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "platform/runtime/Numeric.h"

#include <QMap>
#include <cmath>

namespace {

// A number as plain decimal text: whole numbers without a point.
QByteArray decimal(double value)
{
    // Whole values below 1e15 in size come out as integers, so 1471.0 gives "1471"; others use 15
    // significant digits, so 2.5 gives "2.5".
    const double whole = rt::RoundHalfEven(value);
    if (value == whole && std::abs(whole) < 1e15)
        return rt::Str(qint64(whole));
    return QByteArray::number(value, 'g', 15);
}

KVNModuleOptions::Value refused(const QByteArray& text, const QByteArray& cell)
{
    return {false, text, QByteArray(), cell};
}

KVNModuleOptions::Value taken(const QByteArray& sent, const QByteArray& cell)
{
    return {true, QByteArray(), sent, cell};
}

KVNModuleOptions::Value dotted(const QByteArray& text, const char* refusal)
{
    return IsItDotNotation(text) ? taken(text, text) : refused(refusal, text);
}

KVNModuleOptions::Value port(const QByteArray& text)
{
    const double value = rt::Val(text);
    const QByteArray shown = decimal(value);
    // Only the range is tested, so a fraction between 1 and 65535 is taken as its decimal text.
    return value >= 1 && value <= 65535 ? taken(shown, shown) : refused("This is not a valid port number!", shown);
}

// One panel number as typed, or a list: each part's leading number, joined
// by the separator for the module and by commas for the cell.
KVNModuleOptions::Value panelList(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split(',');
    // A single part goes out exactly as typed, without parsing; only a list is normalised, so
    // "12,07" sends "12", separator, "7" and shows "12,7".
    if (parts.size() == 1)
        return taken(text, text);
    QList<QByteArray> numbers;
    for (const QByteArray& part : parts)
        numbers << decimal(rt::Val(part));
    return taken(numbers.join(kvn::Separator), numbers.join(','));
}

QByteArray reverseInputs(const QByteArray& text)
{
    // One flag per input: any character other than '1', and any position the text does not reach,
    // reads as '0'; characters past the sixteenth are ignored, so "101" gives "1010000000000000".
    QByteArray flags(16, '0');
    for (int i = 0; i < 16 && i < text.size(); ++i) {
        if (text[i] == '1')
            flags[i] = '1';
    }
    return flags;
}

// Four digits (leading zeros) and twelve blanks. A number beyond 32 bits is
// an error of the entry and counts as 0.
QByteArray accessCode(const QByteArray& text)
{
    qint32 code = 0;
    // The guard catches the conversion's error, so code stays 0.
    ReportingGuard("cmdSet_Click", Container::Form, "frmKVNSetOption")([&] { code = rt::CLng(rt::Val(text)); });
    QByteArray digits = rt::Str(std::abs(qint64(code)));
    if (digits.size() < 4)
        digits = QByteArray(4 - digits.size(), '0') + digits;
    if (code < 0)
        digits.prepend('-');
    // Only the first four characters are kept, so 12345 gives "1234" followed by twelve blanks.
    return digits.left(4) + QByteArray(12, ' ');
}

bool isOneOf(const QByteArray& type, std::initializer_list<const char*> codes)
{
    for (const char* code : codes) {
        if (type == code)
            return true;
    }
    return false;
}

KVNModuleOptions::Value moduleTypeSetting(const QByteArray& text, const QByteArray& type)
{
    QByteArray value;
    if (isOneOf(type, {"4I", "12", "IO"}))
        value = reverseInputs(text);
    else if (type == "ZI")
        value = accessCode(text);
    else if (isOneOf(type, {"NO", "HV"})) {
        // Only the first character counts, case ignored: "yes", "Y" or "1" give YES, anything
        // else, the empty text included, gives NO.
        const char first = text.isEmpty() ? '\0' : char(QChar::toUpper(uchar(text[0])));
        value = KVNModuleOptions::YesNo(first == 'Y' || first == '1');
    }
    // A type outside all three groups sends an empty value.
    return taken(value, value);
}

} // namespace

const QList<qint16>& KVNModuleOptions::RequestedOptions()
{
    static const QList<qint16> options = {IPAddress,     DHCPName, SubnetMask,   Gateway,         ReportTo1,
                                          ReportTo2,     ReportToName1, TCPPort, ListeningPort,   PanelNumbers,
                                          SoftwareVersion, ModuleTypeSetting};
    return options;
}

QByteArray KVNModuleOptions::Name(double option)
{
    static const QMap<int, QByteArray> names = {
        {1, "Node number"},        {2, "DHCP Name"},          {3, "IP address"},         {5, "Gateway address"},
        {6, "Report to IP(1)"},    {7, "Report to IP(2)"},    {8, "Report to IP(3)"},    {9, "Report to IP(4)"},
        {10, "Report to name(1)"}, {11, "Report to name(2)"}, {12, "Report to name(3)"}, {13, "Report to name(4)"},
        {14, "TCP port"},          {15, "Listening port"},    {16, "UDP port"},          {17, "Connection Timeout"},
        {19, "Panel numbers"},     {20, "Engineer timeout"},  {21, "Discovery timeout"}, {22, "ZEK poll interval"},
    };
    // Only whole numbers are looked up, so 3.5, or a whole number without a name such as 4, gives
    // "Option 3.5" or "Option 4".
    if (option == std::floor(option) && names.contains(int(option)))
        return names.value(int(option));
    return "Option " + decimal(option);
}

QByteArray KVNModuleOptions::ModuleTypeSettingCaption(const QByteArray& moduleType)
{
    if (isOneOf(moduleType, {"4I", "12", "IO"}))
        return "Reverse Inputs";
    if (moduleType == "ZI")
        return "Level 4 Access Code";
    if (moduleType == "NO")
        return "Networked Panel";
    return {};
}

QByteArray KVNModuleOptions::ModuleTypeSettingShown(const QByteArray& moduleType, const QByteArray& stored)
{
    return moduleType == "ZI" ? QByteArray(stored.size(), '*') : stored;
}

KVNModuleOptions::Value KVNModuleOptions::Check(qint16 option, const QByteArray& typed, const QByteArray& moduleType)
{
    const QByteArray text = typed.trimmed();
    switch (option) {
    // The 24-character limit counts the trimmed text.
    case DHCPName: return text.size() <= 24 ? taken(text, text) : refused("24 Characters Maximum!", text);
    case IPAddress:
    case ReportTo1: return dotted(text, "This is not a valid IP address!");
    case SubnetMask: return dotted(text, "This is not a valid subnet mask");
    case Gateway: return dotted(text, "This is not a valid gateway address!");
    case TCPPort:
    case ListeningPort: return port(text);
    case PanelNumbers: return panelList(text);
    case ModuleTypeSetting: return moduleTypeSetting(text, moduleType);
    // Options without a rule, RestoreDefaults and Restart among them, are taken as typed after
    // trimming.
    default: return taken(text, text);
    }
}

QByteArray KVNModuleOptions::YesNo(bool yes)
{
    return yes ? QByteArray("YES").leftJustified(16, ' ') : QByteArray("NO").leftJustified(16, ' ');
}

bool KVNModuleOptions::ApolloProtocolOn(const QByteArray& stored)
{
    const QByteArray text = stored.trimmed();
    return !text.isEmpty() && text != "NO";
}

QByteArray KVNModuleOptions::SetData(qint16 option, const QByteArray& value)
{
    // The option number goes first as decimal text, then one separator byte, so SetData(14,
    // "1471") is "14", separator, "1471".
    return rt::Str(option) + kvn::Separator + value;
}

QByteArray KVNModuleOptions::GetData(qint16 option) { return rt::Str(option); }

QByteArray KVNModuleOptions::RestartData() { return SetData(Restart, Settings().ModuleConfirmationCode); }

QByteArray KVNModuleOptions::RestoreDefaultsData()
{
    return SetData(RestoreDefaults, Settings().ModuleConfirmationCode);
}
