#include "KVN_NWM/registry/clsKVN.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"

#include <QList>
#include <algorithm>
#include <cctype>
#include <functional>

namespace {

constexpr int TextCut = 32;
constexpr qint32 DefaultRequestPort = 1471;
constexpr const char* DateTimePattern = "hh:mm:ss  dd/mm/yyyy";
// The node-file key of a node that only a module's frame brought into use.
constexpr const char* LearntKey = "Learnt";

ReportingGuard guardOf(const char* procedure, bool prefixed = false)
{
    return ReportingGuard(procedure, Container::ClassModule, "clsKVN", prefixed);
}

void runSteps(const ReportingGuard& guard, std::initializer_list<std::function<void()>> steps)
{
    for (const auto& step : steps)
        guard(step);
}

QByteArray flagText(bool flag) { return flag ? "-1" : "0"; }

// Whether the text begins the way rt::Val needs to find a number in it.
bool startsWithNumber(const QByteArray& text)
{
    int i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    skipBlanks();
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    skipBlanks();
    if (i < text.size() && text[i] == '.')
        ++i;
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

// One key of one node section, for naming a bad value in the error line.
struct NodeKey {
    const QByteArray& file;
    qint32 node;
    const char* key;
};

[[noreturn]] void rejectValue(int number, const NodeKey& at, const QByteArray& value)
{
    rt::Raise(number, rt::DescriptionOf(number) + ": [" + QByteArray::number(at.node) + "] " + at.key + "=" + value
                          + " in " + at.file);
}

// A flag key: any number but 0 sets it; empty reads as 0. A text with no
// number in front is refused, so the key keeps its default.
bool flagValue(const NodeKey& at, const QByteArray& text)
{
    if (!text.isEmpty() && !startsWithNumber(text))
        rejectValue(rt::ErrTypeMismatch, at, text);
    return rt::Val(text) != 0;
}

qint32 portValue(const NodeKey& at, const QByteArray& text)
{
    if (!text.isEmpty() && !startsWithNumber(text))
        rejectValue(rt::ErrTypeMismatch, at, text);
    const double port = rt::RoundHalfEven(rt::Val(text));
    if (port < 0 || port > 65535)
        rejectValue(rt::ErrOverflow, at, text);
    return qint32(port);
}

QByteArray scrambledSerial(const QByteArray& serial)
{
    // A serial the scrambler would damage is not written: the key keeps
    // the last serial that can be read back.
    const QByteArray stored = ScrambleMessage(serial);
    const bool breaksLine = stored.contains('\r') || stored.contains('\n') || stored.contains('\0');
    if (breaksLine || UnscrambleString(stored) != serial)
        rt::Raise(rt::ErrBadRecord, rt::DescriptionOf(rt::ErrBadRecord) + ": serial number " + serial);
    return stored;
}

QByteArray storedSerial(const NodeKey& at, const QByteArray& stored)
{
    if (stored.isEmpty())
        return {};
    const QByteArray serial = UnscrambleString(stored);
    if (serial.isEmpty())
        rejectValue(rt::ErrBadRecord, at, stored);
    return serial;
}

// A value with a line break would be refused by the file, and with it the
// node's other keys: it is refused on its own, so only its key is kept.
QByteArray lineSafe(const NodeKey& at, const QByteArray& value)
{
    if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
        rt::Raise(rt::ErrInvalidCall, rt::DescriptionOf(rt::ErrInvalidCall) + ": [" + QByteArray::number(at.node)
                                          + "] " + at.key + " holds a line break, not written to " + at.file);
    return value;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The profile reader trims blanks around a value and drops one pair of
// matching quotes; quoting such a value makes it read back as written.
QByteArray iniValue(const QByteArray& text)
{
    if (text.isEmpty())
        return text;
    const char first = text.front(), last = text.back();
    const bool quoted = text.size() >= 2 && first == last && (first == '"' || first == '\'');
    return isBlank(first) || isBlank(last) || quoted ? '"' + text + '"' : text;
}

QByteArray dateTimeText(const QDateTime& when)
{
    return when.isValid() ? rt::Format(when, DateTimePattern) : QByteArray();
}

} // namespace

clsKVN& KVN()
{
    static clsKVN registry;
    return registry;
}

// ---- records -------------------------------------------------------------

const clsNodeData* clsKVN::used(qint32 node) const
{
    return inRange(node) && nodes_[size_t(node - 1)].InUse ? &nodes_[size_t(node - 1)] : nullptr;
}

clsNodeData& clsKVN::record(qint32 node)
{
    if (!inRange(node))
        rt::Raise(rt::ErrSubscript);
    return nodes_[size_t(node - 1)];
}

const clsNodeData& clsKVN::record(qint32 node) const { return const_cast<clsKVN*>(this)->record(node); }

void clsKVN::SetNodesArraySize(qint32 count)
{
    guardOf("SetNodesArraySize")([&] {
        if (count > 0)
            nodes_.resize(nodes_.size() + size_t(count));
    });
}

void clsKVN::RecalcHighestNodeNumber()
{
    highestNodeNumber_ = 0;
    for (qint32 node = MaxNodes(); node >= 1 && highestNodeNumber_ == 0; --node) {
        if (nodes_[size_t(node - 1)].InUse)
            highestNodeNumber_ = node;
    }
}

// The command pump walks nodes 1 to the highest in use: a node that comes
// into use must be within it at once, not only after the next save pass.
// A node that comes into use by a marking write is learnt until it is
// configured (see Configured).
void clsKVN::noteInUse(qint32 node, bool value)
{
    clsNodeData& r = record(node);
    if (r.InUse == value)
        return;
    r.InUse = value;
    r.Learned = value;
    if (value)
        highestNodeNumber_ = std::max(highestNodeNumber_, node);
    else if (node == highestNodeNumber_)
        RecalcHighestNodeNumber();
}

bool clsKVN::NodeInUse(qint32 node)
{
    bool inUse = false;
    guardOf("NodeInUse")([&] { inUse = InUse(node); });
    return inUse;
}

bool clsKVN::IsModuleNumberBlank(qint32 node) const { return inRange(node) && !InUse(node); }

bool clsKVN::IsIsolationEchoAllowed(qint32 node) const
{
    const QByteArray type = ModuleType(node);
    return type == "HW" || type == "GE";
}

// ---- node files ----------------------------------------------------------

QByteArray clsKVN::GetKVNNodeFilename(qint32 node)
{
    QByteArray name;
    ReportingGuard("GetKVNNodeFilename", Container::ClassModule, "clsKVNNodes")([&] {
        // A file holds 64 nodes, grouped around the multiples of 64.
        name = "\\Data\\" + rt::Format(node / 64.0, "00000") + ".kvn";
    });
    return name;
}

void clsKVN::LoadKVNNode(qint32 node)
{
    if (!inRange(node))
        return;
    const ReportingGuard guard = guardOf("LoadKVNNode");
    const QByteArray file = GetKVNNodeFilename(node);
    const QByteArray section = QByteArray::number(node);
    auto read = [&](const char* key, const char* defaultValue) {
        return ReadFromIniFile(section, key, defaultValue, file);
    };
    auto at = [&](const char* key) { return NodeKey{file, node, key}; };

    guard([&] { InUse(node, flagValue(at("Use"), read("Use", "0"))); });
    if (InUse(node)) {
        runSteps(guard, {
            [&] { SiteName(node, read("Site", "")); },
            [&] { NodeName(node, read("NodeName", "")); },
            [&] { ModuleType(node, read("Type", "0")); },
            [&] { SerialNumber(node, storedSerial(at("S"), read("S", ""))); },
            [&] { IgnoreFlag(node, flagValue(at("I"), read("I", "0"))); },
            [&] { RequestPort(node, portValue(at("RP"), read("RP", "0"))); },
            [&] { LastKnownIP(node, read("LastKnownIP", "0")); },
            [&] { EnableEchoBack(node, flagValue(at("EnableEchoBack"), read("EnableEchoBack", "0"))); },
            // After the steps above, which configure the node: a node only a
            // frame brought into use stays learnt until the operator names it.
            [&] { record(node).Learned = flagValue(at(LearntKey), read(LearntKey, "0")); },
            // Writes the section back from what the steps above have read.
            [&] { LastRestartTime(node, read("LastRestart", "")); },
            [&] { RXmessages(node, 0); },
            [&] { TXmessages(node, 0); },
            // Reports the node online once; a node that never sends is
            // then measured from start-up.
            [&] { LastRXTime(node, rt::clock().Now()); },
            [&] { Status(node, StatusNotEvaluated); },
        });
    }
    guard([&] { RecalcHighestNodeNumber(); });
}

void clsKVN::SaveKVNNode(qint32 node)
{
    if (!inRange(node))
        return;
    const ReportingGuard guard = guardOf("SaveKVNNode");
    const QByteArray file = GetKVNNodeFilename(node);
    const QByteArray section = QByteArray::number(node);
    clsNodeData& r = record(node);
    // Each value is worked out in its own step, so a value that fails leaves
    // its key in the file as it was and the others are still written.
    QList<std::pair<const char*, QByteArray>> keys;
    bool saved = true;
    auto add = [&](const char* key, const std::function<QByteArray()>& value) {
        saved = guard([&] { keys.append({key, lineSafe(NodeKey{file, node, key}, value())}); }) && saved;
    };

    add("Use", [&] { return flagText(r.InUse); });
    if (r.InUse) {
        add("Site", [&] { return r.SiteName; });
        add("NodeName", [&] { return r.NodeName; });
        add("NodeNumber", [] { return QByteArray("0"); }); // kept for the file format; nothing sets it
        add("Type", [&] { return r.ModuleType; });
        add("S", [&] { return scrambledSerial(r.SerialNumber); });
        add("I", [&] { return flagText(r.IgnoreFlag); });
        add("RP", [&] { return QByteArray::number(r.RequestPort); });
        add("LastKnownIP", [&] { return r.LastKnownIP; });
        add("EnableEchoBack", [&] { return flagText(r.EnableEchoBack); });
        add("LastRestart", [&] { return r.LastRestart; });
    }
    // Only a learnt node's section has the key: a file without it (older
    // versions wrote none) is the site's own configuration.
    const bool learnt = r.InUse && r.Learned;
    if (learnt)
        add(LearntKey, [] { return flagText(true); });
    // A key that already holds its value is left alone, and the changed ones
    // go into the file in one rewrite. No value can hold a line break, so the
    // default below stands for a missing key.
    const QByteArray missing = "\n";
    QList<QPair<QByteArray, QByteArray>> changed;
    for (const auto& [key, value] : keys) {
        if (ReadFromIniFile(section, key, missing, file) != value)
            changed.append({key, iniValue(value)});
    }
    QList<QByteArray> removed;
    if (!learnt && ReadFromIniFile(section, LearntKey, missing, file) != missing)
        removed.append(LearntKey);
    if (!changed.isEmpty() || !removed.isEmpty())
        saved = WriteToIniFileKeys(section, changed, file, removed) && saved;
    // The whole record is in the file now; a key that failed keeps it pending.
    if (saved)
        r.cbNodeDataNeedsSave = false;
    guard([&] { RecalcHighestNodeNumber(); });
}

void clsKVN::LoadAllKVNNodes()
{
    const ReportingGuard guard = guardOf("LoadAllKVNNodes", true);
    for (qint32 node = 1; node <= MaxNodes(); ++node)
        guard([&] { LoadKVNNode(node); });
    guard([&] { RecalcHighestNodeNumber(); });
}

void clsKVN::DeleteKVNNode(qint32 node)
{
    // The setters below mark the node in use on the way; clearing InUse last
    // is what counts. The file keeps every key but Use as it was.
    runSteps(guardOf("DeleteKVNNode"), {
        [&] { DHCPName(node, ""); },
        [&] { Address(node, ""); },
        [&] { MasterPanelID(node, 0); },
        [&] { IgnoreFlag(node, false); },
        [&] { ModuleType(node, ""); },
        [&] { NodeName(node, ""); },
        [&] { NodeStatus(node, StatusNotEvaluated); },
        [&] { RequestPort(node, DefaultRequestPort); },
        [&] { SerialNumber(node, ""); },
        [&] { SiteName(node, ""); },
        [&] { SubnetMask(node, ""); },
        [&] { InUse(node, false); },
        [&] { SaveKVNNode(node); },
    });
}

void clsKVN::SaveChangedNodes()
{
    for (qint32 node = 1; node <= MaxNodes(); ++node) {
        if (nodes_[size_t(node - 1)].cbNodeDataNeedsSave)
            SaveKVNNode(node);
    }
}

// ---- fields: a read answers the empty value for a node not in use ------

template <typename T>
T clsKVN::readField(qint32 node, T clsNodeData::*field) const
{
    const clsNodeData* r = used(node);
    return r ? r->*field : T();
}

template <typename T>
void clsKVN::storeField(qint32 node, T clsNodeData::*field, const T& value, bool marksInUse)
{
    if (!inRange(node))
        return;
    record(node).*field = value;
    if (marksInUse)
        noteInUse(node, true);
}

QByteArray clsKVN::NodeName(qint32 node) const { return readField(node, &clsNodeData::NodeName); }
void clsKVN::NodeName(qint32 node, const QByteArray& value)
{
    storeField(node, &clsNodeData::NodeName, value.left(TextCut), true);
    configure(node);
}

QByteArray clsKVN::SoftwareVersion(qint32 node) const { return readField(node, &clsNodeData::SoftwareVersion); }
void clsKVN::SoftwareVersion(qint32 node, const QByteArray& value)
{
    storeField(node, &clsNodeData::SoftwareVersion, value.left(TextCut), true);
}

QByteArray clsKVN::ReverseInputs(qint32 node) const { return readField(node, &clsNodeData::ReverseInputs); }
void clsKVN::ReverseInputs(qint32 node, const QByteArray& value)
{
    storeField(node, &clsNodeData::ReverseInputs, value.left(TextCut), true);
}

QByteArray clsKVN::SiteName(qint32 node) const { return readField(node, &clsNodeData::SiteName); }
void clsKVN::SiteName(qint32 node, const QByteArray& value)
{
    storeField(node, &clsNodeData::SiteName, value.left(TextCut), true);
    configure(node);
}

QByteArray clsKVN::Address(qint32 node) const { return readField(node, &clsNodeData::Address); }
void clsKVN::Address(qint32 node, const QByteArray& value)
{
    storeField(node, &clsNodeData::Address, value.left(TextCut), true);
}

QByteArray clsKVN::ModuleType(qint32 node) const { return readField(node, &clsNodeData::ModuleType); }
void clsKVN::ModuleType(qint32 node, const QByteArray& value) { storeField(node, &clsNodeData::ModuleType, value, true); }

QByteArray clsKVN::SerialNumber(qint32 node) const { return readField(node, &clsNodeData::SerialNumber); }
void clsKVN::SerialNumber(qint32 node, const QByteArray& value) { storeField(node, &clsNodeData::SerialNumber, value); }

QByteArray clsKVN::ReportedAddress(qint32 node) const { return readField(node, &clsNodeData::ReportedAddress); }
void clsKVN::ReportedAddress(qint32 node, const QByteArray& value)
{
    storeField(node, &clsNodeData::ReportedAddress, value);
}

QByteArray clsKVN::DHCPName(qint32 node) const { return readField(node, &clsNodeData::DHCPName); }
void clsKVN::DHCPName(qint32 node, const QByteArray& value) { storeField(node, &clsNodeData::DHCPName, value); }

QByteArray clsKVN::SubnetMask(qint32 node) const { return readField(node, &clsNodeData::SubnetMask); }
void clsKVN::SubnetMask(qint32 node, const QByteArray& value) { storeField(node, &clsNodeData::SubnetMask, value); }

QByteArray clsKVN::Gateway(qint32 node) const { return readField(node, &clsNodeData::Gateway); }
void clsKVN::Gateway(qint32 node, const QByteArray& value) { storeField(node, &clsNodeData::Gateway, value); }

QByteArray clsKVN::ReportsTo1(qint32 node) const { return readField(node, &clsNodeData::ReportsTo1); }
void clsKVN::ReportsTo1(qint32 node, const QByteArray& value) { storeField(node, &clsNodeData::ReportsTo1, value); }

QByteArray clsKVN::ReportsTo2(qint32 node) const { return readField(node, &clsNodeData::ReportsTo2); }
void clsKVN::ReportsTo2(qint32 node, const QByteArray& value) { storeField(node, &clsNodeData::ReportsTo2, value); }

bool clsKVN::IgnoreFlag(qint32 node) const { return readField(node, &clsNodeData::IgnoreFlag); }
void clsKVN::IgnoreFlag(qint32 node, bool value) { storeField(node, &clsNodeData::IgnoreFlag, value); }

bool clsKVN::WaitingAck(qint32 node) const { return readField(node, &clsNodeData::WaitingAck); }
void clsKVN::WaitingAck(qint32 node, bool value) { storeField(node, &clsNodeData::WaitingAck, value); }

bool clsKVN::InUse(qint32 node) const { return readField(node, &clsNodeData::InUse); }
void clsKVN::InUse(qint32 node, bool value)
{
    if (!inRange(node))
        return;
    noteInUse(node, value);
    configure(node);
}

bool clsKVN::Configured(qint32 node) const
{
    const clsNodeData* r = used(node);
    return r && !r->Learned;
}

void clsKVN::configure(qint32 node)
{
    if (inRange(node))
        record(node).Learned = false;
}

qint16 clsKVN::MasterPanelID(qint32 node) const { return readField(node, &clsNodeData::MasterPanelID); }
void clsKVN::MasterPanelID(qint32 node, qint16 value) { storeField(node, &clsNodeData::MasterPanelID, value); }

qint16 clsKVN::NodeStatus(qint32 node) const { return readField(node, &clsNodeData::NodeStatus); }
void clsKVN::NodeStatus(qint32 node, qint16 value) { storeField(node, &clsNodeData::NodeStatus, value, true); }

qint16 clsKVN::Status(qint32 node) const { return NodeStatus(node); }
void clsKVN::Status(qint32 node, qint16 value) { storeField(node, &clsNodeData::NodeStatus, value); }

// ---- fields with rules of their own ----------------------------------------

QByteArray clsKVN::LastKnownIP(qint32 node) const { return readField(node, &clsNodeData::LastKnownIP); }

qint32 clsKVN::RequestPort(qint32 node) const
{
    const clsNodeData* r = used(node);
    if (!r)
        return 0;
    return r->RequestPort == 0 ? DefaultRequestPort : r->RequestPort;
}

void clsKVN::RequestPort(qint32 node, qint32 value) { storeField(node, &clsNodeData::RequestPort, value); }

QByteArray clsKVN::RequestPortString(qint32 node) const
{
    const qint32 port = record(node).RequestPort;
    return port == 0 ? QByteArray() : QByteArray::number(port);
}

QByteArray clsKVN::MasterPanelIDString(qint32 node) const
{
    return used(node) ? QByteArray::number(MasterPanelID(node)) : QByteArray();
}

qint32 clsKVN::RXmessages(qint32 node) const { return readField(node, &clsNodeData::RXmessages); }

QByteArray clsKVN::RXmessagesString(qint32 node) const
{
    return used(node) ? rt::Format(RXmessages(node), "###,###,##0") : QByteArray();
}

qint32 clsKVN::TXmessages(qint32 node) const { return readField(node, &clsNodeData::TXmessages); }

QByteArray clsKVN::TXmessagesString(qint32 node) const
{
    return used(node) ? rt::Format(TXmessages(node), "###,###,###") : QByteArray();
}

QDateTime clsKVN::LastRXTime(qint32 node) const { return readField(node, &clsNodeData::LastRXTime); }

QByteArray clsKVN::LastRXTimeString(qint32 node) const
{
    const clsNodeData* r = used(node);
    return r ? dateTimeText(r->LastRXTime) : QByteArray();
}

QByteArray clsKVN::OnlineAtString(qint32 node) const
{
    const clsNodeData* r = used(node);
    return r ? dateTimeText(r->OnlineAt) : QByteArray();
}

bool clsKVN::EnableEchoBack(qint32 node) const
{
    return IsIsolationEchoAllowed(node) && record(node).EnableEchoBack;
}

void clsKVN::EnableEchoBack(qint32 node, bool value)
{
    const bool allowed = IsIsolationEchoAllowed(node);
    record(node).EnableEchoBack = allowed && value;
}

bool clsKVN::NodeDataNeedsSave(qint32 node) const { return record(node).cbNodeDataNeedsSave; }

void clsKVN::NodeDataNeedsSave(qint32 node, bool value) { record(node).cbNodeDataNeedsSave = value; }

QByteArray clsKVN::LastRestartTime(qint32 node) const { return readField(node, &clsNodeData::LastRestart); }

void clsKVN::LastRestartTime(qint32 node, const QByteArray& value)
{
    if (!inRange(node))
        return;
    record(node).LastRestart = value;
    SaveKVNNode(node);
}
